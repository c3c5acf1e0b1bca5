"""copy_wine_prefix.py TEMPLATE DIR: a new Wine prefix at DIR made from the
closed prefix TEMPLATE.

A prefix is about 1.3 GB, nearly all of it Wine's own programs and libraries
under drive_c, which no program writes once the prefix is made. Those are hard
links to the template's files, so a copy takes a few megabytes; everything
else (the registry, the profiles) is a copy of its own, which the copy's
programs may change freely. Across file systems, where no hard link can be
made, the files are copied.
"""

from __future__ import annotations

import errno
import os
import shutil
import sys
from pathlib import Path

# Wine's program files as wineboot lays them out, by suffix.
SHARED_SUFFIXES = frozenset({
    ".dll", ".exe", ".drv", ".sys", ".nls", ".ocx", ".cpl", ".acm", ".tlb", ".ds", ".vxd",
    ".com", ".msstyles", ".ax", ".mui",
})


def copy_prefix(template: Path, destination: Path) -> None:
    if not (template / "system.reg").is_file():
        raise SystemExit(f"copy_wine_prefix.py: {template} is not a Wine prefix")
    drive_c = (template / "drive_c").resolve()

    def link_or_copy(source: str, target: str) -> str:
        path = Path(source)
        if path.suffix.lower() in SHARED_SUFFIXES and drive_c in path.resolve().parents:
            try:
                os.link(source, target)
                return target
            except OSError as error:
                if error.errno not in (errno.EXDEV, errno.EMLINK, errno.EPERM):
                    raise
        return shutil.copy2(source, target)

    shutil.copytree(template, destination, symlinks=True, copy_function=link_or_copy, dirs_exist_ok=True)


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: copy_wine_prefix.py TEMPLATE DIR", file=sys.stderr)
        return 2
    copy_prefix(Path(sys.argv[1]).absolute(), Path(sys.argv[2]).absolute())
    return 0


if __name__ == "__main__":
    sys.exit(main())
