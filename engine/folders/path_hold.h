#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/result.h"
#include "common/run_handles.h"
#include "common/unique_handle.h"
#include "engine/folders/held_access.h"

namespace velmo {

// The path to the engine no longer leads to the file this run staged and
// checked, or the program started from it is another.
inline constexpr std::string_view kEngineNotStagedText =
    "The program to be started is not the installer engine this run staged";

// Every folder of a final path from the volume root down, each opened in its
// parent's handle without following a link and held without delete sharing:
// while they are held no component can be renamed, removed or replaced, and
// a non-empty folder cannot be made a link, so the path names the same
// folders as when they were opened.
struct PathHold {
  std::vector<UniqueHandle> folders;  // the root first
};

// Holds the folders of `folder_final_path` ("\\?\C:\..." or
// "\\?\UNC\server\share\..."). Fails with the refused-image message when
// a component is a link or the last folder is not `expected`, the folder
// the run holds; other failures are those of the call that failed.
Result<PathHold> hold_path_from_root(OsStringView folder_final_path, const FileIdentity& expected);

// For folders held from the volume root since they were made or found,
// which nobody can rename, remove or replace: whether `folder_final_path`,
// opened by name with links followed (as a process start opens it), is
// still `expected` with that same final path, so that no link has been put
// on the way from outside Windows' sharing rules. Fails with the
// refused-image message when it is not; other failures are those of the
// call that failed.
Status check_start_path(OsStringView folder_final_path, const FileIdentity& expected);

// Whether `handles` hold `folder` that way: the folders above the product
// folder held, and no administrator's link on the way below it.
bool held_from_root(const RunHandles& handles, const HeldFolder& folder);

}  // namespace velmo
