"""The launcher's rule tables, read from the C++ sources that hold them.

Where a test or a fuzz dictionary only lists the texts of a rule (the log
markers, the launcher's switches), it takes them from the product's own
table, so that a row added there needs nothing here. Each row is read with
a strict pattern: a line of the table that is not one fails loudly rather
than being passed over. How a rule behaves the tests still work out for
themselves.

    product_tables.py dictionary markers|switches
        prints the texts of that table as lines of a libFuzzer dictionary.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
MARKERS_HEADER = SOURCE / "engine" / "outcome" / "markers.h"
SWITCHES_HEADER = SOURCE / "engine" / "command_line" / "switches.h"
EXIT_CODES_HEADER = SOURCE / "common" / "exit_codes.h"


@dataclass(frozen=True)
class Marker:
    text: str
    match: str       # the MarkerMatch name
    exit_code: int
    rank: int


def table_lines(path: Path, opening: str) -> list:
    """The lines between `opening` (a whole line) and the first "};"."""
    lines = path.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(opening) + 1
        end = lines.index("};", start)
    except ValueError:
        raise SystemExit(f"{path}: no table opened by {opening!r} and closed by '}};'")
    return lines[start:end]


def exit_codes() -> dict:
    """{kName: value} of common/exit_codes.h."""
    found = dict(re.findall(r"^inline constexpr std::uint32_t (k\w+) = (\d+);", EXIT_CODES_HEADER.read_text(),
                            re.MULTILINE))
    return {name: int(value) for name, value in found.items()}


MARKER_ROW = re.compile(r'    Marker\{"([^"\\]+)", MarkerMatch::(\w+), exit_code::(k\w+), (\d+)\},')


def markers() -> list:
    """The rows of kMarkers, in their order."""
    codes = exit_codes()
    rows = []
    for line in table_lines(MARKERS_HEADER, "inline constexpr std::array kMarkers{"):
        row = MARKER_ROW.fullmatch(line)
        if not row or row.group(3) not in codes:
            raise SystemExit(f"{MARKERS_HEADER}: not a marker row: {line!r}")
        rows.append(Marker(row.group(1), row.group(2), codes[row.group(3)], int(row.group(4))))
    if not rows:
        raise SystemExit(f"{MARKERS_HEADER}: no marker rows")
    return rows


@dataclass(frozen=True)
class Switch:
    text: str
    form: str         # "whole" or "prefix"
    engine_line: str  # "passed_on" or "cut"
    meaning: str      # the SwitchMeaning name


SWITCH_ROW = re.compile(r'    \{"([^"\\]+)", SwitchForm::(whole|prefix), OnEngineLine::(passed_on|cut), '
                        r'SwitchMeaning::(\w+)\},')


def switches() -> list:
    """The rows of kLauncherSwitches, in their order."""
    rows = []
    for line in table_lines(SWITCHES_HEADER, "inline constexpr LauncherSwitch kLauncherSwitches[] = {"):
        row = SWITCH_ROW.fullmatch(line)
        if not row:
            raise SystemExit(f"{SWITCHES_HEADER}: not a switch row: {line!r}")
        rows.append(Switch(*row.groups()))
    if not rows:
        raise SystemExit(f"{SWITCHES_HEADER}: no switch rows")
    return rows


def dictionary_entry(text: str) -> str:
    """A libFuzzer dictionary line: printable ASCII as it is, every other byte escaped."""
    escaped = "".join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else f"\\x{b:02x}"
                      for b in text.encode("utf-8"))
    return f'"{escaped}"'


def main() -> None:
    tables = {"markers": markers, "switches": switches}
    if len(sys.argv) != 3 or sys.argv[1] != "dictionary" or sys.argv[2] not in tables:
        raise SystemExit(__doc__)
    for row in tables[sys.argv[2]]():
        print(dictionary_entry(row.text))


if __name__ == "__main__":
    main()
