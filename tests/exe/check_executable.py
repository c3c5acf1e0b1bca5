#!/usr/bin/python3
"""Checks the built setup launcher's PE headers, imports and resources.

Usage: check_executable.py PATH [--expect-payload] [--version X.Y.Z]

Prints "ok: ..." for every check that holds and "FAIL: ..." for every one
that does not; exits 1 if any failed, 2 if the file cannot be read as PE.
Needs pefile (Debian's python3-pefile, so run it with /usr/bin/python3).
"""

import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pefile

REPO_ROOT = Path(__file__).resolve().parents[2]
MANIFEST_PATH = REPO_ROOT / "resources" / "launcher.manifest"
ICON_PATH = REPO_ROOT / "resources" / "velmo.ico"

LANG_EN_US = 1033
RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEM_WINDOWS_GUI = 2

ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll"}
REQUIRED_DLLS = {"kernel32.dll"}
# Loaded at run time, from the system folder, only when a message box is
# shown: as an import it would slow down every start.
RUN_TIME_ONLY_DLLS = {"user32.dll"}

# ntdll is in every process before anything else: opens relative to a held
# folder, tokens and security descriptors come from it at no load cost.
ALLOWED_DLLS |= {"ntdll.dll"}

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

IDR_ENGINE = 101
IDR_INSTALLER_MARKER = 102
IDR_ENGINE_NAME = 103
INSTALLER_MARKER = b"VelmoOffice.NativeInstaller.v1"

MANIFEST_IDENTITY = {"name": "VelmoOffice.SetupLauncher", "processorArchitecture": "amd64",
                     "type": "win32"}
# What the launcher asks Windows for; Wine runs every program elevated, so
# only this check sees a wrong level.
EXECUTION_LEVEL = {"level": "requireAdministrator", "uiAccess": "false"}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

PRODUCT_NAME = "Nuvarel"
FILE_DESCRIPTION = "Nuvarel\u5b89\u88c5"  # "Nuvarel安装"
STRING_TABLE_KEY = "040904b0"
TRANSLATION = (0x0409, 1200)


class CheckFailed(Exception):
    pass


def require(condition, message):
    if not condition:
        raise CheckFailed(message)


# --- resources -------------------------------------------------------------

def resource_table(pe):
    """{type: {id: {language_id: bytes}}} for numeric types and ids;
    named entries are kept under their name string."""
    table = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return table
    for type_entry in root.entries:
        type_key = type_entry.id if type_entry.id is not None else str(type_entry.name)
        ids = table.setdefault(type_key, {})
        for id_entry in type_entry.directory.entries:
            id_key = id_entry.id if id_entry.id is not None else str(id_entry.name)
            langs = ids.setdefault(id_key, {})
            for lang_entry in id_entry.directory.entries:
                data = lang_entry.data.struct
                langs[lang_entry.id] = pe.get_data(data.OffsetToData, data.Size)
    return table


def single_resource(table, rtype, rid, what):
    """The one language version of a resource, which must be en-US."""
    langs = table.get(rtype, {}).get(rid)
    require(langs, f"{what} (type {rtype}, id {rid}) is missing")
    require(list(langs) == [LANG_EN_US],
            f"{what} (type {rtype}, id {rid}) has languages {sorted(langs)}, "
            f"expected only {LANG_EN_US}")
    return langs[LANG_EN_US]


# --- version block ---------------------------------------------------------

def parse_version_node(raw, offset, end):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type,
    value length field, children, offset after the node)."""
    require(offset + 6 <= end, f"version node at {offset:#x} is truncated")
    length, value_length, value_type = struct.unpack_from("<HHH", raw, offset)
    node_end = offset + length
    require(length >= 6 and node_end <= end,
            f"version node at {offset:#x} has bad length {length}")
    pos = offset + 6
    key_end = pos
    while True:
        require(key_end + 2 <= node_end, f"version node at {offset:#x} has no key end")
        if raw[key_end:key_end + 2] == b"\0\0":
            break
        key_end += 2
    key = raw[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = raw[pos:pos + value_bytes]
    require(pos + value_bytes <= node_end,
            f"version node {key!r} value runs past its end")
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < node_end:
        child = parse_version_node(raw, pos, node_end)
        children.append(child)
        pos = (child[5] + 3) & ~3
    return key, value, value_type, value_length, children, node_end


def text_value(key, value):
    """Decodes a string value; allows only the single terminating NUL that
    resource compilers add."""
    require(len(value) % 2 == 0, f"value {key!r} has odd byte length")
    text = value.decode("utf-16-le", errors="strict")
    if text.endswith("\0"):
        text = text[:-1]
    require("\0" not in text, f"value {key!r} holds embedded NULs: {text!r}")
    return text


def parse_version_block(raw):
    node = parse_version_node(raw, 0, len(raw))
    require(node[0] == "VS_VERSION_INFO", f"version root key is {node[0]!r}")
    return node


def check_fixed_file_info(root, version):
    value = root[1]
    require(len(value) == 52, f"VS_FIXEDFILEINFO is {len(value)} bytes, expected 52")
    (signature, _struc, file_ms, file_ls, prod_ms, prod_ls, mask, flags, os_,
     ftype, subtype, _date_ms, _date_ls) = struct.unpack("<13I", value)
    require(signature == 0xFEEF04BD, f"fixed file info signature {signature:#x}")
    major, minor, patch = version
    want_ms = (major << 16) | minor
    want_ls = patch << 16
    problems = []

    def fmt(ms, ls):
        return f"{ms >> 16},{ms & 0xFFFF},{ls >> 16},{ls & 0xFFFF}"

    if (file_ms, file_ls) != (want_ms, want_ls):
        problems.append(f"file version {fmt(file_ms, file_ls)}")
    if (prod_ms, prod_ls) != (want_ms, want_ls):
        problems.append(f"product version {fmt(prod_ms, prod_ls)}")
    for name, got, want in (("flags mask", mask, 0x3F), ("flags", flags, 0),
                            ("OS", os_, 0x40004), ("type", ftype, 1),
                            ("subtype", subtype, 0)):
        if got != want:
            problems.append(f"{name} {got:#x} (expected {want:#x})")
    require(not problems, "fixed file info wrong: " + "; ".join(problems))


def check_strings(root, version_text):
    children = root[4]
    string_infos = [c for c in children if c[0] == "StringFileInfo"]
    require(len(string_infos) == 1,
            f"expected one StringFileInfo block, found {len(string_infos)}")
    tables = string_infos[0][4]
    require([t[0] for t in tables] == [STRING_TABLE_KEY],
            f"string tables are {[t[0] for t in tables]}, expected [{STRING_TABLE_KEY!r}]")
    got = []
    for key, value, value_type, _, grandchildren, _ in tables[0][4]:
        require(value_type == 1, f"value {key!r} is not marked as text")
        require(not grandchildren, f"value {key!r} has children")
        got.append((key, text_value(key, value)))
    want = [("FileDescription", FILE_DESCRIPTION),
            ("FileVersion", version_text),
            ("ProductVersion", version_text),
            ("ProductName", PRODUCT_NAME)]
    require(got == want, f"string table {STRING_TABLE_KEY} holds {got}, expected {want}")


def check_translation(root):
    var_infos = [c for c in root[4] if c[0] == "VarFileInfo"]
    require(len(var_infos) == 1,
            f"expected one VarFileInfo block, found {len(var_infos)}")
    vars_ = var_infos[0][4]
    require([v[0] for v in vars_] == ["Translation"],
            f"VarFileInfo holds {[v[0] for v in vars_]}, expected ['Translation']")
    value = vars_[0][1]
    require(len(value) % 4 == 0, f"Translation value is {len(value)} bytes")
    pairs = [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    require(pairs == [TRANSLATION],
            "Translation is " + ", ".join(f"{l:#06x}/{c}" for l, c in pairs)
            + f", expected {TRANSLATION[0]:#06x}/{TRANSLATION[1]}")


# --- manifest --------------------------------------------------------------

def check_manifest_content(data):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        raise CheckFailed(f"manifest is not XML: {e}")
    require(root.tag == f"{ASM_V1}assembly", f"manifest root is {root.tag}")
    identity = root.find(f"{ASM_V1}assemblyIdentity")
    require(identity is not None, "manifest has no assemblyIdentity")
    got = {key: identity.get(key) for key in MANIFEST_IDENTITY}
    require(got == MANIFEST_IDENTITY, f"manifest identity is {got}, expected {MANIFEST_IDENTITY}")
    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    require(len(levels) == 1, f"manifest has {len(levels)} requestedExecutionLevel elements, expected 1")
    got = {key: levels[0].get(key) for key in EXECUTION_LEVEL}
    require(got == EXECUTION_LEVEL, f"manifest asks for {got}, expected {EXECUTION_LEVEL}")
    return f"{EXECUTION_LEVEL['level']}, uiAccess {EXECUTION_LEVEL['uiAccess']}"


# --- icons -----------------------------------------------------------------

def icon_file_images():
    """PNG images of resources/velmo.ico, in directory order."""
    data = ICON_PATH.read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def check_icon_group(table):
    raw = single_resource(table, RT_GROUP_ICON, 1, "icon group")
    require(len(raw) >= 6, "icon group is truncated")
    reserved, kind, count = struct.unpack_from("<HHH", raw, 0)
    require(reserved == 0 and kind == 1, f"icon group header {reserved},{kind}")
    require(count == len(ICON_SIZES),
            f"icon group has {count} entries, expected {len(ICON_SIZES)}")
    require(len(raw) == 6 + 14 * count, f"icon group is {len(raw)} bytes")
    problems = []
    entries = []
    for i, size in enumerate(ICON_SIZES):
        width, height, colors, _, planes, bits, nbytes, icon_id = \
            struct.unpack_from("<BBBBHHIH", raw, 6 + 14 * i)
        stored = size % 256
        if (width, height) != (stored, stored):
            problems.append(f"entry {i + 1} is {width}x{height}, expected {stored}x{stored}")
        if bits != 32 or colors != 0 or planes != 1:
            problems.append(f"entry {i + 1} has {bits} bpp, {colors} colours, {planes} planes")
        if icon_id != i + 1:
            problems.append(f"entry {i + 1} refers to icon {icon_id}")
        entries.append((size, nbytes, icon_id))
    require(not problems, "icon group wrong: " + "; ".join(problems))
    return entries


def check_icon_images(table, entries):
    icons = table.get(RT_ICON, {})
    require(sorted(icons) == list(range(1, len(ICON_SIZES) + 1)),
            f"icon images are {sorted(icons, key=str)}, expected 1..{len(ICON_SIZES)}")
    problems = []
    images = []
    for size, nbytes, icon_id in entries:
        data = single_resource(table, RT_ICON, icon_id, "icon image")
        images.append(data)
        if len(data) != nbytes:
            problems.append(f"icon {icon_id} is {len(data)} bytes, group says {nbytes}")
        if not data.startswith(PNG_SIGNATURE):
            problems.append(f"icon {icon_id} is not PNG-compressed")
            continue
        if data[12:16] != b"IHDR" or len(data) < 33:
            problems.append(f"icon {icon_id} PNG has no IHDR")
            continue
        w, h, depth, colour = struct.unpack_from(">IIBB", data, 16)
        if (w, h) != (size, size):
            problems.append(f"icon {icon_id} PNG is {w}x{h}, expected {size}x{size}")
        if (depth, colour) != (8, 6):
            problems.append(f"icon {icon_id} PNG is not 8-bit RGBA "
                            f"(depth {depth}, colour type {colour})")
    require(not problems, "icon images wrong: " + "; ".join(problems))
    return images


# --- main ------------------------------------------------------------------

def shipped_engine_name(version):
    """The engine's file name as released, for the product version."""
    return f"VelmoOffice-{version}-win-x86_64-parvik.exe"


def parse_version(text):
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", text)
    if not m or any(int(g) > 0xFFFF for g in m.groups()):
        raise argparse.ArgumentTypeError(f"not a MAJOR.MINOR.PATCH version: {text!r}")
    return text


def imported_dlls(pe, tables=("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT")):
    names = []
    for attr in tables:
        for entry in getattr(pe, attr, []):
            names.append(entry.dll.decode("ascii", errors="replace"))
    return names


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--expect-payload", action="store_true",
                        help="also check the embedded engine resources")
    parser.add_argument("--version", type=parse_version, default="1.2.7",
                        help="expected product version (default 1.2.7)")
    args = parser.parse_args(argv)
    version = tuple(int(p) for p in args.version.split("."))

    try:
        pe = pefile.PE(args.path, fast_load=False)
    except (OSError, pefile.PEFormatError) as e:
        print(f"FAIL: cannot read {args.path} as a PE file: {e}")
        return 2

    failures = 0

    def check(label, fn):
        nonlocal failures
        try:
            detail = fn()
        except CheckFailed as e:
            failures += 1
            print(f"FAIL: {e}")
            return
        except Exception as e:  # malformed data must fail the check, not crash
            failures += 1
            print(f"FAIL: {label}: {type(e).__name__}: {e}")
            return
        print(f"ok: {label}" + (f" ({detail})" if isinstance(detail, str) else ""))

    table = resource_table(pe)

    def machine():
        m = pe.FILE_HEADER.Machine
        require(m == IMAGE_FILE_MACHINE_AMD64, f"machine is {m:#06x}, expected AMD64 (0x8664)")

    def magic():
        m = pe.OPTIONAL_HEADER.Magic
        require(m == PE32_PLUS_MAGIC, f"optional header magic is {m:#x}, expected PE32+ (0x20b)")

    def subsystem():
        s = pe.OPTIONAL_HEADER.Subsystem
        require(s == SUBSYSTEM_WINDOWS_GUI, f"subsystem is {s}, expected WINDOWS_GUI (2)")

    def imports():
        names = imported_dlls(pe)
        lower = {n.lower() for n in names}
        extra = sorted(n for n in names if n.lower() not in ALLOWED_DLLS)
        missing = sorted(REQUIRED_DLLS - lower)
        require(not extra, f"imports DLLs outside {sorted(ALLOWED_DLLS)}: {extra}")
        require(not missing, f"does not import {missing}")
        return ", ".join(names)

    def run_time_only():
        found = {}
        for table in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
            hits = [n for n in imported_dlls(pe, (table,)) if n.lower() in RUN_TIME_ONLY_DLLS]
            if hits:
                found[table.split("_", 2)[2].lower().replace("_", " ") + " table"] = hits
        require(not found, f"USER32 must not be imported at load time, found in: {found}")

    def manifest():
        data = single_resource(table, RT_MANIFEST, 1, "manifest")
        want = MANIFEST_PATH.read_bytes()
        require(data == want,
                f"manifest resource ({len(data)} bytes) differs from {MANIFEST_PATH} "
                f"({len(want)} bytes)")

    def manifest_content():
        return check_manifest_content(single_resource(table, RT_MANIFEST, 1, "manifest"))

    version_root = {}

    def version_block():
        raw = single_resource(table, RT_VERSION, 1, "version block")
        version_root["node"] = parse_version_block(raw)

    def parsed_version_block():
        require("node" in version_root, "version block unreadable")
        return version_root["node"]

    def fixed_info():
        check_fixed_file_info(parsed_version_block(), version)
        return "%d.%d.%d.0" % version

    def strings():
        check_strings(parsed_version_block(), args.version)

    def translation():
        check_translation(parsed_version_block())

    icon_entries = {}

    def icon_group():
        icon_entries["list"] = check_icon_group(table)
        return ", ".join(str(s) for s in ICON_SIZES)

    def icon_images():
        require("list" in icon_entries, "icon images not checked: icon group unreadable")
        images = check_icon_images(table, icon_entries["list"])
        require(images == icon_file_images(),
                f"icon images differ from those in {ICON_PATH}")

    def rcdata_language():
        entries = table.get(RT_RCDATA, {})
        wrong = {rid: sorted(langs) for rid, langs in entries.items()
                 if list(langs) != [LANG_EN_US]}
        require(not wrong, f"RCDATA resources not only in language {LANG_EN_US}: {wrong}")
        return f"{len(entries)} present"

    check("machine AMD64", machine)
    check("PE32+ optional header", magic)
    check("subsystem WINDOWS_GUI", subsystem)
    check("imported DLLs", imports)
    check("USER32 not a load-time import (neither imported nor delay-loaded)", run_time_only)
    check("manifest matches resources/launcher.manifest", manifest)
    check("manifest identity and execution level", manifest_content)
    check("version block 1 readable", version_block)
    check("version fixed file info", fixed_info)
    check(f"version string table {STRING_TABLE_KEY}", strings)
    check("version translation 0x0409/1200", translation)
    check("icon group 1", icon_group)
    check("icon images 1..9 are the PNGs of resources/velmo.ico", icon_images)
    check(f"RCDATA resources in language {LANG_EN_US} only", rcdata_language)

    if args.expect_payload:
        def engine():
            data = single_resource(table, RT_RCDATA, IDR_ENGINE, "engine")
            require(data[:2] == b"MZ", f"engine resource starts with {data[:2]!r}, not MZ")
            return f"{len(data)} bytes"

        def marker():
            data = single_resource(table, RT_RCDATA, IDR_INSTALLER_MARKER, "installer marker")
            require(data == INSTALLER_MARKER,
                    f"installer marker is {data[:64]!r}, expected {INSTALLER_MARKER!r}")

        def engine_name():
            data = single_resource(table, RT_RCDATA, IDR_ENGINE_NAME, "engine name")
            want = shipped_engine_name(args.version).encode("utf-8")
            require(data == want, f"engine name resource is {data[:80]!r}, expected {want!r}")
            return data.decode("utf-8")

        check("engine resource 101 is a PE image", engine)
        check("installer marker resource 102", marker)
        check("engine name resource 103 is the shipped name", engine_name)

    if failures:
        print(f"{failures} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
