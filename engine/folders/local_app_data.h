#pragma once

#include <string>
#include <vector>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/result.h"
#include "common/unique_handle.h"

namespace velmo {

// The message of a run whose LOCALAPPDATA leads into the 64-bit system
// folder with no other place to take, naming where it leads.
std::string inside_system_folder_text(OsStringView final_path);

// The folder LOCALAPPDATA names, as the run holds it: the deepest part of
// it that exists, opened by path with links followed (the place is the
// user's choice), and the names below it that the run still has to create
// through that handle.
struct HeldLocalAppData {
  OsString existing_path;
  UniqueHandle existing;
  std::vector<OsString> missing;
};

// Opens and checks that folder, creating nothing. "." and ".." are resolved
// as Win32 parsing resolves them; inside the system folder is decided on the
// held folder's final path with the missing names, compared by whole
// components with the system folder's final path; a place under
// "<Windows folder>\Sysnative" (the 32-bit name of the system folder) is
// the same place in the system folder. Such a place is taken at
// the same place inside the 32-bit system folder, which the 32-bit engine
// sees as the system folder, and checked the same way; without a 32-bit
// system folder, or when that place leads into the system folder too, the
// run ends with the inside-the-system-folder message. Other errors are those
// of the call that failed. Every folder is opened by path as every other open
// by path is (common/relative_file.h), through `calls`.
Result<HeldLocalAppData> hold_local_app_data(OsStringView local_app_data, const FileCalls& calls = windows_file_calls());

}  // namespace velmo
