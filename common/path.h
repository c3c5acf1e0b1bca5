#pragma once

#include <functional>
#include <optional>

#include "common/os_string.h"
#include "common/result.h"

namespace velmo {

// The Windows path rules, over UTF-16 units and without any system call:
// joining, parents and last components, resolution against a folder, and
// the form in which a path is handed to Windows file calls.

// Joins a folder and a relative component: one "\" between them unless the
// folder ends in a separator or is a bare drive. Behind the extended-length
// prefix, where Windows does no normalising, the component's "/" become "\".
OsString join_path(OsStringView folder, OsStringView component);

// A path that names the same file whatever the current directory and drive:
// "X:\...", "X:/..." or one beginning with two separators.
bool is_absolute_path(OsStringView path);

// The folder that holds `path`, or nothing for a root. A relative name
// without a folder gives the empty path.
std::optional<OsString> parent_path(OsStringView path);

// The last component when it is an ordinary file name: nothing for a path
// that ends in a separator, a drive, "." or "..".
std::optional<OsString> file_name(OsStringView path);

// Where `path` lands for a process whose current directory is `folder`:
// absolute paths stay, a rooted one takes the folder's drive or share, and
// anything else is joined to the folder.
OsString resolve_path(OsStringView path, OsStringView folder);

// GetFullPathNameW, or a stand-in for it in tests.
using FullPathLookup = std::function<Result<OsString>(OsStringView path)>;

// The form in which a path is handed to Windows file and folder calls, with
// its terminating zero: short absolute drive and network paths and verbatim
// paths unchanged, every other path made absolute and extended-length, so
// that long paths work and relative ones do not depend on Win32 parsing.
Result<OsString> win32_file_path(OsStringView path, const FullPathLookup& full_path);

}  // namespace velmo
