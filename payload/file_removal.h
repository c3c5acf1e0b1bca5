#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "common/os_string.h"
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

// The entries of the folder `folder` is open on, listed through that handle
// ("." and ".." left out), with their attributes as the listing shows them:
// Wine shows a link as a reparse point here and by path, never through a
// handle opened on it.
struct FolderEntry {
  OsString name;
  DWORD attributes = 0;
};
std::vector<FolderEntry> list_folder(HANDLE folder);

// Whether `entry`, opened as `name` in `folder` without following a link, is
// a plain folder (or a plain file) with no link anywhere in its place, and a
// file has that one name: deleting a file with a second name would clear the
// read-only bit of a file that lives on elsewhere.
bool is_plain_entry(HANDLE folder, HANDLE entry, OsStringView name, bool directory);

// Removes, through the handle `folder` is open on, everything in it and then
// the folder itself: each entry opened in its parent's handle without
// following a link and deleted through its handle, deepest first. A link, a
// file with a second name or anything deeper than a few levels is left, and
// so are the folders that hold it. The handle needs kRemovableTreeAccess. True when the folder's deletion is
// set: it is gone once that handle is closed.
inline constexpr ACCESS_MASK kRemovableTreeAccess = kDeleteThroughHandleAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
bool remove_tree(HANDLE folder);

}  // namespace velmo
