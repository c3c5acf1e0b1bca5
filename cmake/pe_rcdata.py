"""The RT_RCDATA resources of a Windows program, by id: what the build
checks of a payload and what the tests read of a launcher's payload."""

from __future__ import annotations

from pathlib import Path

import pefile


def rcdata_resources(path: Path) -> dict:
    """{id: bytes} of the program's RT_RCDATA resources, the first language
    of each; empty without any. pefile's errors for a damaged program pass
    through."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = {}
    kinds = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for kind in kinds:
        if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
            continue
        for entry in kind.directory.entries:
            data = entry.directory.entries[0].data.struct
            found[entry.id] = pe.get_data(data.OffsetToData, data.Size)
    return found
