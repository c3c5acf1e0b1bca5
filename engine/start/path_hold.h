#pragma once

#include <vector>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/result.h"
#include "common/unique_handle.h"

namespace velmo {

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

}  // namespace velmo
