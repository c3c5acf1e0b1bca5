#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/result.h"

namespace velmo {

// SetFileInformationByHandle, or a stand-in for it in tests. Sets the
// thread's last error when it fails.
using SetFileInformation = std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)>;

// Deletes the file or empty folder that `handle` is open on, through the
// handle and never by name, so that a name re-pointed meanwhile cannot make
// it delete anything else. The handle needs DELETE, and FILE_READ_ATTRIBUTES
// and FILE_WRITE_ATTRIBUTES for a read-only file: kRemovalAccess, as
// open_to_remove (common/relative_file.h) gives it. First the extended
// disposition (delete, POSIX semantics, ignore read-only); where Windows
// lacks it (before 10 version 1809, and Wine) the plain disposition, and on
// a read-only file that bit cleared through the handle and the plain
// disposition once more. A failure is the last call's Windows error (145
// for a folder that is not empty).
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

// What became of an entry to remove: removed (its deletion is set, and done
// once its handle is closed), absent, or left: not a plain entry, not the
// one expected, still open elsewhere (a running engine, another process's
// oplock), not empty, or any other failure. What is left stays for a later
// run; nothing waits for it.
enum class Removal { removed, absent, left };

// Removes the file `name` in the folder `folder` is open on, or the empty
// folder with `directory`: opened with open_to_remove, so that it waits on
// nobody, only when it is, given `expected`, that very file or folder (one
// the run made, or found and checked), and otherwise a plain entry, and
// deleted through that handle.
Removal remove_entry(HANDLE folder, OsStringView name, bool directory,
                     const std::optional<FileIdentity>& expected = std::nullopt,
                     const FileCalls& calls = windows_file_calls());

// Removes the folder `name` in the folder `parent` is open on, with
// everything in it, deepest first, each entry as remove_entry removes it:
// only when it is, given `expected`, that very folder, and otherwise a plain
// folder. A link in it, as the listing or the entry's handle shows it, a
// file with a second name, anything still open elsewhere or deeper than a
// few levels is left, and so are the folders that hold it.
Removal remove_tree(HANDLE parent, OsStringView name, const std::optional<FileIdentity>& expected = std::nullopt,
                    const FileCalls& calls = windows_file_calls());

// How a folder is opened to be listed for a removal: without delete
// sharing, so that it stays in place meanwhile.
inline constexpr ACCESS_MASK kListingAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
inline constexpr ULONG kListingShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace velmo
