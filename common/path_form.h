#pragma once

#include <functional>
#include <optional>

#include "common/os_string.h"
#include "common/result.h"

namespace velmo {

// GetFullPathNameW, or a stand-in for it in tests.
using FullPathLookup = std::function<Result<OsString>(OsStringView path)>;

// The form in which a path is handed to Windows file and folder calls, with
// its terminating zero: short absolute drive and network paths and verbatim
// paths unchanged, every other path made absolute and extended-length, so
// that long paths work and relative ones do not depend on Win32 parsing.
Result<OsString> win32_file_path(OsStringView path, const FullPathLookup& full_path);

// A path that names the same file whatever the current directory and drive:
// "X:\...", "X:/..." or one beginning with two separators.
bool is_absolute_path(OsStringView path);

// The folder that holds `path`, or nothing for a root. A relative name
// without a folder gives the empty path.
std::optional<OsString> parent_path(OsStringView path);

}  // namespace velmo
