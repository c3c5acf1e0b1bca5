"""What an Inno Setup 6 setup program says of its files, and whether a slice
holds them, for configuring.

usage: setup_data.py ENGINE [SLICE]

After its loader table (setup_loader.py) a setup program carries its setup
data: 64 bytes of identifying text, "Inno Setup Setup Data (<version>)",
then two compressed blocks, each

  4  CRC-32 of the next 5 bytes
  4  the size of what is stored
  1  1 when what is stored is LZMA1 (5 bytes of properties, then the stream)

and what is stored, in pieces of a CRC-32 and up to 4096 bytes. The first
block holds the setup header and the entries of the script's sections, the
second the file location entries, one for each file's data. The header
starts with its strings, each a 32-bit byte count and the bytes, then a fixed
part, whose layout each data version has its own of (FORMATS). A location
entry, all little-endian:

  4  first slice (0 is <stem>-1.bin, or -1a.bin with SlicesPerDisk=2)
  4  last slice
  4  the offset of the file's chunk in its first slice
  8  the file's offset in the chunk, once decompressed
  8  the file's size
  8  the chunk's stored size
 20  SHA-1 of the file (32: SHA-256, from 6.4)
  8  time stamp, 8 file version
  2  flags: 0x10 x86 calls transformed, 0x40 chunk encrypted, 0x80 chunk compressed
  1  (from 6.3) whether to sign

A slice begins with "idska32", 0x1A and its own size (32 bits); a chunk with
"zlb" and 0x1A, then the stored bytes (for an encrypted chunk before 6.4,
8 bytes of salt first). Inno Setup's own source (Struct.pas,
Shared.Struct.pas, Extract.pas, Setup.FileExtractor.pas) is where this
comes from; each format was read back from the compilers 6.0.5, 6.2.0,
6.3.1 and 6.4.1.

Prints key=value lines: what the loader table says (data_version, setup_id,
needs_slice), then, for a data version this reader knows, slices_per_disk,
slices (how many the file data spans), files and hash; given a slice the
engine reads, checked (files whose hash was compared), checked_bytes,
encrypted (files whose chunk was only found in place) and seconds. Exit status 0; 1 when ENGINE is not
an Inno Setup 6 setup or its setup data is damaged; 3 for setup data of a
format this reader does not know; 4 when the setup needs more than its one
slice <stem>-1.bin; 5 when SLICE does not hold what the setup data says. The
reason is on standard error.
"""

from __future__ import annotations

import bz2
import hashlib
import lzma
import re
import struct
import sys
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

import setup_loader

NOT_A_SETUP, UNKNOWN_FORMAT, MORE_SLICES, NOT_ITS_SLICE = 1, 3, 4, 5


@dataclass(frozen=True)
class Format:
    strings: int          # strings and ANSI strings at the header's start
    slices_per_disk: int  # offsets in the header's fixed part
    compress_method: int
    location: struct.Struct
    hash_name: str


_LOCATION_SHA1 = "<iiiqqq20s8sIIH"
FORMATS = {
    "Inno Setup Setup Data (6.0.0) (u)": Format(34, 138, 148, struct.Struct(_LOCATION_SHA1), "sha1"),
    "Inno Setup Setup Data (6.1.0) (u)": Format(34, 138, 148, struct.Struct(_LOCATION_SHA1), "sha1"),
    "Inno Setup Setup Data (6.3.0)": Format(36, 138, 148, struct.Struct(_LOCATION_SHA1 + "B"), "sha1"),
    "Inno Setup Setup Data (6.4.0.1)": Format(36, 150, 160, struct.Struct("<iiiqqq32s8sIIHB"), "sha256"),
}
KNOWN = "6.0.0 (u), 6.1.0 (u), 6.3.0 and 6.4.0.1, of the compilers 6.0.5, 6.2.0, 6.3.1 and 6.4.1"
# In the header's fixed part: the count of file location entries.
LOCATION_COUNT_OFFSET = 32
HASH_TEXT = {"sha1": "SHA-1", "sha256": "SHA-256"}
COMPRESSION = {0: "stored", 1: "zlib", 2: "bzip2", 3: "lzma", 4: "lzma2"}

CALLS_TRANSFORMED, CHUNK_ENCRYPTED, CHUNK_COMPRESSED = 0x10, 0x40, 0x80
SLICE_ID = b"idska32\x1a"
SLICE_HEADER_SIZE = 12
CHUNK_ID = b"zlb\x1a"
SALT_SIZE = 8
# The engine decompresses and transforms a file in pieces of this size.
PIECE = 65536


class Refusal(Exception):
    def __init__(self, status: int, text: str):
        super().__init__(text)
        self.status = status


@dataclass(frozen=True)
class Location:
    number: int  # 1-based, as the messages count them
    first_slice: int
    last_slice: int
    start_offset: int
    suboffset: int
    size: int
    stored_size: int
    digest: bytes
    flags: int


@dataclass
class SetupData:
    format: Format
    slices_per_disk: int
    compress_method: int
    locations: list

    @property
    def slices(self) -> int:
        return max((entry.last_slice + 1 for entry in self.locations), default=0)


def _damaged(text: str) -> Refusal:
    return Refusal(NOT_A_SETUP, f"has damaged setup data: {text}")


def read_block(engine, at: int) -> tuple:
    """The content of the compressed block at `at`, and where the next begins."""
    engine.seek(at)
    head = engine.read(9)
    if len(head) != 9:
        raise _damaged(f"the block at offset {at} is cut short")
    crc, stored_size, compressed = struct.unpack("<IIB", head)
    if zlib.crc32(head[4:]) != crc:
        raise _damaged(f"the header of the block at offset {at} does not match its CRC-32")
    stored = engine.read(stored_size)
    if len(stored) != stored_size:
        raise _damaged(f"the block at offset {at} is cut short")
    content = bytearray()
    at_piece = 0
    while at_piece < stored_size:
        if stored_size - at_piece < 5:
            raise _damaged(f"the block at offset {at} ends inside a piece")
        crc = int.from_bytes(stored[at_piece:at_piece + 4], "little")
        piece = stored[at_piece + 4:at_piece + 4 + 4096]
        if zlib.crc32(piece) != crc:
            raise _damaged(f"a piece of the block at offset {at} does not match its CRC-32")
        content += piece
        at_piece += 4 + len(piece)
    if compressed:
        try:
            content = _lzma1(bytes(content[:5])).decompress(bytes(content[5:]))
        except lzma.LZMAError as error:
            raise _damaged(f"the block at offset {at} does not decompress ({error})")
    return bytes(content), at + 9 + stored_size


def _lzma1(properties: bytes):
    if len(properties) != 5 or properties[0] >= 9 * 5 * 5:
        raise lzma.LZMAError("invalid LZMA properties")
    value = properties[0]
    dictionary = max(int.from_bytes(properties[1:], "little"), 4096)
    return lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA1, "lc": value % 9, "lp": value // 9 % 5, "pb": value // 45,
        "dict_size": dictionary}])


def _lzma2(prop: int):
    if prop > 40:
        raise lzma.LZMAError("invalid LZMA2 property")
    dictionary = 0xFFFFFFFF if prop == 40 else (2 | (prop & 1)) << (prop // 2 + 11)
    return lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA2, "dict_size": min(dictionary, 1536 << 20)}])


def read_setup_data(path: Path, table: dict) -> SetupData:
    """The header fields and location entries of a setup of a known format;
    Refusal(UNKNOWN_FORMAT) for another."""
    found = FORMATS.get(table["setup_id"])
    if found is None:
        raise Refusal(UNKNOWN_FORMAT, f"has setup data \"{table['setup_id']}\", a format this build does "
                                      f"not read (it reads {KNOWN})")
    with path.open("rb") as engine:
        header, second = read_block(engine, table["setup_data_offset"] + setup_loader.SETUP_ID_LENGTH)
        entries, _ = read_block(engine, second)
    at = 0
    for _ in range(found.strings):
        if at + 4 > len(header):
            raise _damaged("its header ends inside its strings")
        at += 4 + int.from_bytes(header[at:at + 4], "little", signed=True)
    fixed = header[at:]
    if at > len(header) or len(fixed) < found.compress_method + 1:
        raise _damaged("its header is shorter than its format's")
    count = int.from_bytes(fixed[LOCATION_COUNT_OFFSET:LOCATION_COUNT_OFFSET + 4], "little", signed=True)
    slices_per_disk = int.from_bytes(fixed[found.slices_per_disk:found.slices_per_disk + 4], "little", signed=True)
    compress_method = fixed[found.compress_method]
    size = found.location.size
    # The second block holds exactly the entries the header counts: the
    # check that this layout is the compiler's.
    if count < 0 or len(entries) != count * size or not 1 <= slices_per_disk <= 26 \
            or compress_method not in COMPRESSION:
        raise _damaged(f"its header does not read as {table['setup_id']} ({count} location entries "
                       f"of {size} bytes in a block of {len(entries)}, SlicesPerDisk {slices_per_disk}, "
                       f"compression {compress_method})")
    locations = []
    for number in range(count):
        fields = found.location.unpack_from(entries, number * size)
        locations.append(Location(number + 1, *fields[:7], fields[10]))
    return SetupData(found, slices_per_disk, compress_method, locations)


def slice_name(stem: str, slices_per_disk: int, index: int) -> str:
    """The name under which the engine looks for slice `index` (0-based)."""
    disk = index // slices_per_disk + 1
    if slices_per_disk == 1:
        return f"{stem}-{disk}.bin"
    return f"{stem}-{disk}{chr(ord('a') + index % slices_per_disk)}.bin"


def check_one_slice(data: SetupData, stem: str) -> None:
    if data.slices_per_disk != 1:
        names = ", ".join(slice_name(stem, data.slices_per_disk, index)
                          for index in range(max(data.slices, 1))[:3])
        raise Refusal(MORE_SLICES,
                      f"names its slices as a setup of {data.slices_per_disk} slices a disk does ({names}; "
                      f"SlicesPerDisk={data.slices_per_disk} in its [Setup] section): run by the launcher, it "
                      f"asks for {slice_name('<engine stem>', data.slices_per_disk, 0)} on its \"Setup Needs "
                      f"the Next Disk\" window, never finding the <engine stem>-1.bin beside it")
    if data.slices > 1:
        raise Refusal(MORE_SLICES,
                      f"keeps its files in {data.slices} slices ({slice_name(stem, 1, 0)} to "
                      f"{slice_name(stem, 1, data.slices - 1)}), and the launcher carries one: run by it, the "
                      f"engine asks for {slice_name('<engine stem>', 1, 1)} on its \"Setup Needs the Next Disk\" "
                      f"window")


class _ChunkReader:
    """The decompressed bytes of one chunk, read in order."""

    def __init__(self, source, stored_size: int, method: int, compressed: bool):
        self.source = source
        self.left = stored_size
        self.pending = b""
        self.decompressor = None
        self.method = method if compressed else 0

    def _stored(self, count: int) -> bytes:
        data = self.source.read(min(count, self.left))
        self.left -= len(data)
        return data

    def _start(self) -> None:
        if self.method == 1:
            self.decompressor = zlib.decompressobj()
        elif self.method == 2:
            self.decompressor = bz2.BZ2Decompressor()
        elif self.method == 3:
            self.decompressor = _lzma1(self._stored(5))
        elif self.method == 4:
            self.decompressor = _lzma2((self._stored(1) or b"\xff")[0])

    def _more(self) -> bytes:
        if self.method == 0:
            return self._stored(1 << 20)
        if self.decompressor is None:
            self._start()
        if self.method == 1:
            data = self.decompressor.unconsumed_tail or self._stored(1 << 20)
            return self.decompressor.decompress(data, 1 << 22) if data else b""
        if self.decompressor.needs_input:
            data = self._stored(1 << 20)
            if not data:
                return b""
        else:
            data = b""
        return self.decompressor.decompress(data, 1 << 22) if not self.decompressor.eof else b""

    def read(self, count: int) -> bytes:
        parts = [self.pending]
        have = len(self.pending)
        while have < count:
            more = self._more()
            if not more and (self.left == 0 or getattr(self.decompressor, "eof", False)):
                break
            parts.append(more)
            have += len(more)
        data = b"".join(parts)
        self.pending = data[count:]
        return data[:count]


CALL = re.compile(rb"[\xe8\xe9]....", re.DOTALL)


def untransform_calls(piece: bytearray, offset: int) -> None:
    """Undoes the compiler's transform of x86 CALL and JMP addresses in one
    piece that starts `offset` bytes into the file (Compress.pas,
    TransformCallInstructions, decoding)."""
    for found in CALL.finditer(bytes(piece)):
        at = found.start() + 1
        high = piece[at + 3]
        if high != 0 and high != 0xFF:
            continue
        relative = (piece[at] | piece[at + 1] << 8 | piece[at + 2] << 16) - ((offset + at + 4) & 0xFFFFFF)
        if relative & 0x800000:
            piece[at + 3] = high ^ 0xFF
        piece[at:at + 3] = (relative & 0xFFFFFF).to_bytes(3, "little")


def check_slice(data: SetupData, path: Path) -> dict:
    """Whether the slice at `path` is slice 0 of this setup: its size field,
    each chunk's signature where the setup data places it, each file's hash."""
    size = path.stat().st_size
    with path.open("rb") as source:
        head = source.read(SLICE_HEADER_SIZE)
        if len(head) < SLICE_HEADER_SIZE or not head.startswith(SLICE_ID):
            raise Refusal(NOT_ITS_SLICE, f"begins {head[:8]!r}, not with the signature of an Inno Setup slice "
                                         "(\"idska32\" and the byte 0x1A)")
        said = int.from_bytes(head[8:12], "little")
        if said != size & 0xFFFFFFFF:
            raise Refusal(NOT_ITS_SLICE, f"holds {size} bytes, and its size field (bytes 8 to 11) says {said}: "
                                         "a copy cut short or grown, which the engine refuses (\"Invalid slice "
                                         "header\")")
        total = len(data.locations)
        chunks = {}
        for entry in data.locations:
            chunks.setdefault(entry.start_offset, []).append(entry)
        checked = checked_bytes = encrypted = 0
        for start, entries in sorted(chunks.items()):
            first = entries[0]
            source.seek(start)
            signature = source.read(len(CHUNK_ID))
            if start < SLICE_HEADER_SIZE or signature != CHUNK_ID:
                raise Refusal(NOT_ITS_SLICE, f"holds {signature.hex() or 'nothing'} at offset {start}, where the "
                                             f"setup data places the chunk of file {first.number} of {total}, "
                                             "not a chunk signature (\"zlb\" and the byte 0x1A)")
            is_encrypted = bool(first.flags & CHUNK_ENCRYPTED)
            salt = SALT_SIZE if is_encrypted and data.format.hash_name == "sha1" else 0
            end = start + len(CHUNK_ID) + salt + first.stored_size
            if end > size:
                raise Refusal(NOT_ITS_SLICE, f"ends at offset {size}, and the setup data places the chunk of file "
                                             f"{first.number} of {total} from offset {start} to {end}")
            if is_encrypted:
                encrypted += len(entries)
                continue
            reader = _ChunkReader(source, first.stored_size, data.compress_method,
                                  bool(first.flags & CHUNK_COMPRESSED))
            position = 0
            for entry in sorted(entries, key=lambda entry: entry.suboffset):
                try:
                    _check_file(reader, entry, position, total, data.format.hash_name, start)
                except (lzma.LZMAError, zlib.error, OSError, EOFError, ValueError) as error:
                    raise Refusal(NOT_ITS_SLICE, f"holds a chunk at offset {start} that does not decompress "
                                                 f"as the setup data says ({error})")
                position = entry.suboffset + entry.size
                checked += 1
                checked_bytes += entry.size
    return {"checked": checked, "checked_bytes": checked_bytes, "encrypted": encrypted}


def _check_file(reader: _ChunkReader, entry: Location, position: int, total: int, hash_name: str,
                start: int) -> None:
    skip = entry.suboffset - position
    while skip > 0:
        skipped = len(reader.read(min(skip, 1 << 22)))
        if not skipped:
            break
        skip -= skipped
    digest = hashlib.new(hash_name)
    done = 0
    while done < entry.size:
        piece = reader.read(min(PIECE, entry.size - done))
        if not piece:
            raise Refusal(NOT_ITS_SLICE, f"ends the chunk at offset {start} after {done} of the {entry.size} "
                                         f"bytes of file {entry.number} of {total}")
        if entry.flags & CALLS_TRANSFORMED:
            piece = bytearray(piece)
            untransform_calls(piece, done)
        digest.update(piece)
        done += len(piece)
    if digest.digest() != entry.digest:
        raise Refusal(NOT_ITS_SLICE, f"holds file {entry.number} of {total} ({entry.size} bytes in the chunk at "
                                     f"offset {start}) with the {HASH_TEXT[hash_name]} {digest.hexdigest()}, and the "
                                     f"setup data says {entry.digest.hex()}")


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    engine = Path(sys.argv[1])
    try:
        table = setup_loader.read(engine)
    except (setup_loader.NotASetup, OSError) as error:
        print(error, file=sys.stderr)
        return NOT_A_SETUP
    for name in ("data_version", "setup_id", "needs_slice"):
        print(f"{name}={table[name]}")
    try:
        data = read_setup_data(engine, table)
        print(f"slices_per_disk={data.slices_per_disk}\nslices={data.slices}\nfiles={len(data.locations)}\n"
              f"hash={HASH_TEXT[data.format.hash_name]}\ncompression={COMPRESSION[data.compress_method]}")
        if len(sys.argv) == 3 and table["needs_slice"]:
            check_one_slice(data, re.sub(r"\.exe$", "", engine.name))
            started = time.monotonic()
            for name, value in check_slice(data, Path(sys.argv[2])).items():
                print(f"{name}={value}")
            print(f"seconds={time.monotonic() - started:.1f}")
    except Refusal as refusal:
        print(refusal, file=sys.stderr)
        return refusal.status
    except OSError as error:
        print(f"cannot be read ({error})", file=sys.stderr)
        return NOT_A_SETUP
    return 0


if __name__ == "__main__":
    sys.exit(main())
