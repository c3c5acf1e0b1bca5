"""Writes the release record: what a built launcher carries, to keep with the release.

usage: release_record.py RECORD LAUNCHER ENGINE SLICE|NONE ENGINE_NAME DATA_VERSION PRODUCT_VERSION SOURCE_DIR

The launcher's hash is taken as it is on disk, after signing; an empty
DATA_VERSION (an engine that is not an Inno Setup setup, such as the
stand-in) and a source folder outside git give null.
"""

from __future__ import annotations

import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path


def file_entry(path: Path) -> dict:
    digest = hashlib.sha256()
    with path.open("rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return {"file": path.name, "size": path.stat().st_size, "sha256": digest.hexdigest()}


def commit(source: Path):
    done = subprocess.run(["git", "-C", str(source), "rev-parse", "--verify", "HEAD"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def main() -> int:
    if len(sys.argv) != 9:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    record, launcher, engine, slice_file, engine_name, data_version, product_version, source = sys.argv[1:]
    text = json.dumps({
        "launcher": file_entry(Path(launcher)),
        "engine": file_entry(Path(engine)),
        "slice": None if slice_file == "NONE" else file_entry(Path(slice_file)),
        "engine_data_version": data_version or None,
        "engine_name": engine_name,
        "product_version": product_version,
        "commit": commit(Path(source)),
    }, indent=2, ensure_ascii=False) + "\n"
    partial = Path(record + ".new")
    partial.write_text(text, encoding="utf-8")
    os.replace(partial, record)
    return 0


if __name__ == "__main__":
    sys.exit(main())
