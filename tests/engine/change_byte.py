"""change_byte.py IN OUT: copies IN to OUT with the middle byte inverted.

The middle of the fixture's slice lies in the compressed data of its largest
file, so the engine meets the change while it installs."""
import sys
from pathlib import Path

source, target = Path(sys.argv[1]), Path(sys.argv[2])
data = bytearray(source.read_bytes())
data[len(data) // 2] ^= 0xFF
target.parent.mkdir(parents=True, exist_ok=True)
target.write_bytes(data)
