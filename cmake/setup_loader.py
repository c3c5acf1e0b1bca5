"""Reads the loader table of an Inno Setup 6 setup program, for configuring
(setup_data.py reads on from there).

A setup program that an Inno Setup 6 compiler writes (6.0.5, 6.2.0, 6.3.1
and 6.4.1 measured) carries RT_RCDATA 11111, a table of 44 bytes, all
little-endian:

  0  12  "rDlPtS", CD E6 D7 7B 0B 2A
  12  4  table version, 1
  16  4  the program's size when compiled (a signature may follow)
  20  4  offset of the compressed second stage
  24  4  the second stage's size unpacked
  28  4  its CRC-32
  32  4  offset of the setup data
  36  4  offset of the file data inside the program, 0 when it is in slices
         (DiskSpanning=yes)
  40  4  CRC-32 of the 40 bytes before it

The setup data begins with 64 bytes of text padded with zeros, "Inno Setup
Setup Data (<data version>)", with " (u)" after it up to 6.2. An uninstaller
(unins000.exe) and the compiler's Setup.e32 are Inno Setup programs without
the table.

read() gives the data version, the whole identifying text, whether the
files are in slices and where the setup data starts; NotASetup says what
was found instead.
"""

from __future__ import annotations

import re
import struct
import zlib
from pathlib import Path

TABLE_RESOURCE = 11111
TABLE_ID = b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a"
TABLE = struct.Struct("<12sIIIIIIII")
SETUP_ID_LENGTH = 64
SETUP_ID = re.compile(rb"Inno Setup Setup Data \(([0-9.]+)\)( \(u\))?")


class NotASetup(Exception):
    pass


def table_resource(path: Path) -> bytes:
    try:
        import pefile
        from pe_rcdata import rcdata_resources
    except ImportError:
        raise NotASetup("cannot be read: python3-pefile is missing (scripts/install-deps.sh installs it)")
    try:
        resources = rcdata_resources(path)
    except (pefile.PEFormatError, AttributeError, IndexError) as error:
        # A damaged header or resource directory.
        raise NotASetup(f"is not a readable Windows program ({error})")
    if TABLE_RESOURCE not in resources:
        raise NotASetup("is a Windows program without the loader table of an Inno Setup setup "
                        f"(RT_RCDATA {TABLE_RESOURCE}): an uninstaller (unins000.exe) and every other program have none")
    return resources[TABLE_RESOURCE]


def read(path: Path) -> dict:
    table = table_resource(path)
    if len(table) != TABLE.size or not table.startswith(TABLE_ID):
        raise NotASetup(f"has an RT_RCDATA {TABLE_RESOURCE} of {len(table)} bytes beginning {table[:12].hex()}, "
                        f"not the loader table of Inno Setup 6 ({TABLE.size} bytes beginning {TABLE_ID.hex()})")
    _, version, total_size, _, _, _, setup_data, file_data, crc = TABLE.unpack(table)
    if version != 1:
        raise NotASetup(f"has a loader table of version {version}, not 1 (Inno Setup 6)")
    if zlib.crc32(table[:40]) != crc:
        raise NotASetup("has a damaged loader table (its CRC-32 does not match)")
    size = path.stat().st_size
    if size < total_size:
        raise NotASetup(f"is cut short: {size} bytes, its loader table says {total_size}")
    with path.open("rb") as engine:
        engine.seek(setup_data)
        setup_id = engine.read(SETUP_ID_LENGTH).rstrip(b"\0")
    found = SETUP_ID.fullmatch(setup_id)
    if not found:
        raise NotASetup(f"has setup data that begins {setup_id!r}, not \"Inno Setup Setup Data (...)\"")
    if not found.group(1).startswith(b"6."):
        raise NotASetup(f"is a setup of another Inno Setup than 6: its setup data is \"{setup_id.decode()}\"")
    return {"data_version": found.group(1).decode(), "setup_id": setup_id.decode(),
            "needs_slice": 1 if file_data == 0 else 0, "setup_data_offset": setup_data}

