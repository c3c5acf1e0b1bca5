#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/os_string.h"
#include "common/result.h"
#include "common/unique_handle.h"

namespace velmo {

// Files and folders opened by name inside a folder that is already open,
// through its handle (NtCreateFile with a root directory), so that nothing
// on the way to that folder is looked up by name again.

// How to open: NtCreateFile's access, sharing, disposition (FILE_OPEN,
// FILE_CREATE, ...) and options (FILE_DIRECTORY_FILE, ...); the options
// always get FILE_SYNCHRONOUS_IO_NONALERT and the access SYNCHRONIZE.
struct OpenRequest {
  ACCESS_MASK access = 0;
  ULONG share = 0;
  ULONG disposition = 0;
  ULONG options = 0;
  PSECURITY_DESCRIPTOR security = nullptr;  // for a new file or folder
};

// Sharing that lets everybody else read, write, rename and delete.
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` in the folder `folder` is open on. A failure is the Windows
// error code of the NTSTATUS (183 for a name that FILE_CREATE found taken).
// No open waits on another process: one that would have to wait until an
// oplock on the file is given up (FILE_COMPLETE_IF_OPLOCKED) is let go, and
// fails with ERROR_OPLOCK_BREAK_IN_PROGRESS, since reading or writing
// through it could wait as long.
inline constexpr DWORD kErrorOplockBreakInProgress = 742;  // ERROR_OPLOCK_BREAK_IN_PROGRESS
Result<UniqueHandle> open_in_folder(HANDLE folder, OsStringView name, const OpenRequest& request);

// Opens a file or folder by its full path (a path as file_call_path gives
// it), the same way.
Result<UniqueHandle> open_path(const OsString& path, const OpenRequest& request);

// Opens what `handle` is open on once more, through that handle and not by
// any name (NtCreateFile relative to it with an empty name), with the
// access and sharing of `request`; its disposition is FILE_OPEN.
Result<UniqueHandle> reopen(HANDLE handle, const OpenRequest& request);

// Volume serial number and file id: what a handle is open on, whatever its name.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> id{};
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
Result<FileIdentity> file_identity(HANDLE handle);

// The final path of what `handle` is open on, links resolved, in the form
// "\\?\C:\..." (or "\\?\UNC\server\share\...") that
// GetFinalPathNameByHandleW gives for a volume's DOS name.
Result<OsString> final_path_name(HANDLE handle);

// Whether `entry`, opened as `name` in `folder` without following a link,
// is a link: a name-surrogate reparse point (a junction, a symbolic link, a
// mount point) as the handle shows it on Windows, or, where handles follow
// links as Wine's do, an entry whose final path is not the folder's entry
// of that name. A final path that cannot be read leaves the handle's word.
bool is_link(HANDLE folder, HANDLE entry, OsStringView name);

// The same, for a folder whose final path in the NT form (as
// nt_final_path gives it) is already known: a walk down a path reads each
// folder's final path once, as the entry of the folder above. When it is
// read, the entry's final path is left in `entry_final`.
bool is_link_below(OsStringView folder_final, HANDLE entry, OsStringView name, std::optional<OsString>& entry_final);
Result<OsString> nt_final_path(HANDLE handle);

// Whether the file `handle` is open on has this one name: a hard link
// makes another file's content reachable at a second name. False when the
// link count cannot be read.
bool has_one_name(HANDLE file);

// The owner of what `handle` is open on, as a binary SID. Needs READ_CONTROL.
Result<std::vector<std::uint8_t>> owner_sid(HANDLE handle);

}  // namespace velmo
