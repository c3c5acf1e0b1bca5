#pragma once

#include <windows.h>
#include <winternl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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
// always get FILE_COMPLETE_IF_OPLOCKED and, unless `asynchronous`,
// FILE_SYNCHRONOUS_IO_NONALERT, and the access SYNCHRONIZE.
struct OpenRequest {
  ACCESS_MASK access = 0;
  ULONG share = 0;
  ULONG disposition = 0;
  ULONG options = 0;
  PSECURITY_DESCRIPTOR security = nullptr;  // for a new file or folder
  bool asynchronous = false;                // for an oplock of the run's own
};

// Sharing that lets everybody else read, write, rename and delete.
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The ntdll calls under every open, every removal and every descriptor the
// run writes: NtCreateFile (its handle, access, object attributes with the
// new file's descriptor, I/O status, sharing, disposition and options; no
// allocation size, attributes normal, no EAs), NtFsControlFile (with an
// event, no APC) and NtSetSecurityObject. Tests give stand-ins that record
// the arguments and answer as Windows does where Wine cannot: an oplock
// another process holds, a DACL read back.
struct FileCalls {
  std::function<NTSTATUS(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG share, ULONG disposition,
                         ULONG options)>
      create;
  std::function<NTSTATUS(HANDLE, HANDLE event, PIO_STATUS_BLOCK, ULONG code, PVOID in, ULONG in_size, PVOID out,
                         ULONG out_size)>
      control;
  std::function<NTSTATUS(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR)> set_security;
};
const FileCalls& windows_file_calls();

// Opens `name` in the folder `folder` is open on. A failure is the Windows
// error code of the NTSTATUS (183 for a name that FILE_CREATE found taken).
// No open waits on another process: one that would have to wait until an
// oplock on the file is given up (FILE_COMPLETE_IF_OPLOCKED) is let go, and
// fails with ERROR_OPLOCK_BREAK_IN_PROGRESS, since reading or writing
// through it could wait as long.
inline constexpr DWORD kErrorOplockBreakInProgress = 742;  // ERROR_OPLOCK_BREAK_IN_PROGRESS
Result<UniqueHandle> open_in_folder(HANDLE folder, OsStringView name, const OpenRequest& request,
                                    const FileCalls& calls = windows_file_calls());

// Opens a file or folder by its full path (a path as file_call_path gives
// it), the same way.
Result<UniqueHandle> open_path(const OsString& path, const OpenRequest& request,
                               const FileCalls& calls = windows_file_calls());

// Opens what `handle` is open on once more, through that handle and not by
// any name (NtCreateFile relative to it with an empty name), with the
// access and sharing of `request`; its disposition is FILE_OPEN.
Result<UniqueHandle> reopen(HANDLE handle, const OpenRequest& request, const FileCalls& calls = windows_file_calls());

// A file or folder opened to be deleted (its delete disposition set through
// the handle), opened so that nothing done through it waits on another
// process. Closing it lets go of the run's own oplock on it.
class RemovalHandle {
 public:
  RemovalHandle() = default;
  RemovalHandle(RemovalHandle&& other) noexcept;
  RemovalHandle& operator=(RemovalHandle&& other) noexcept;
  RemovalHandle(const RemovalHandle&) = delete;
  RemovalHandle& operator=(const RemovalHandle&) = delete;
  ~RemovalHandle();

  HANDLE get() const { return handle_.get(); }
  // Closes the handle, then waits briefly for Windows to complete the
  // oplock request; one that does not complete keeps its buffers for ever,
  // since Windows may still write to them.
  void reset();

 private:
  friend Result<RemovalHandle> open_to_remove(HANDLE, OsStringView, bool, const FileCalls&);
  struct PendingOplock;
  UniqueHandle handle_;
  std::unique_ptr<PendingOplock> oplock_;
};

// Opens the file, or with `folder` the folder, `name` in `folder_handle` as
// itself (a link at the name is not followed) to delete it, with
// kRemovalAccess. A delete disposition breaks another holder's handle-caching
// oplock on what it deletes and waits until that holder acknowledges, which
// a user's process need never do. So the open asks for an oplock of the
// run's own as one step with it (FILE_OPEN_REQUIRING_OPLOCK), which makes it
// fail rather than break another holder's, and then asks for that oplock:
// for a file read-write-handle, which Windows grants only while no other
// open of the file exists, so that no other oplock can be there; for a
// folder read-handle, the most a folder takes, with the folder opened
// sharing nothing, so that any other handle taking part in sharing makes
// the open fail. Fails with ERROR_CANNOT_BREAK_OPLOCK or
// ERROR_OPLOCK_NOT_GRANTED (or a sharing violation) when someone else has
// it open: the caller leaves it, for a later run. On a file system that
// keeps no oplocks (Wine's) no other holder can have one, and the handle is
// given without.
inline constexpr ACCESS_MASK kRemovalAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
inline constexpr DWORD kErrorCannotBreakOplock = 802;  // ERROR_CANNOT_BREAK_OPLOCK
inline constexpr DWORD kErrorOplockNotGranted = 300;   // ERROR_OPLOCK_NOT_GRANTED
Result<RemovalHandle> open_to_remove(HANDLE folder_handle, OsStringView name, bool folder,
                                     const FileCalls& calls = windows_file_calls());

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
