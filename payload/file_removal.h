#pragma once

#include <windows.h>

#include <functional>

#include "common/result.h"

namespace velmo {

// SetFileInformationByHandle, or a stand-in for it in tests. Sets the
// thread's last error when it fails.
using SetFileInformation = std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)>;

// Deletes the file or empty folder that `handle` is open on, through the
// handle and never by name, so that a name re-pointed meanwhile cannot make
// it delete anything else. The handle needs DELETE, and FILE_READ_ATTRIBUTES
// and FILE_WRITE_ATTRIBUTES for a read-only file. First the extended
// disposition (delete, POSIX semantics, ignore read-only); where Windows
// lacks it (before 10 version 1809, and Wine) the plain disposition, and on
// a read-only file that bit cleared through the handle and the plain
// disposition once more. A failure is the last call's Windows error (145
// for a folder that is not empty).
inline constexpr ACCESS_MASK kDeleteThroughHandleAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
Status delete_through_handle(HANDLE handle);
Status delete_through_handle(HANDLE handle, const SetFileInformation& set_information);

}  // namespace velmo
