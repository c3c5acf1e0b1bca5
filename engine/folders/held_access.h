#pragma once

#include <windows.h>

namespace velmo {

// How the run holds a folder. Listing and traversing make the handle count
// for sharing; without delete sharing nobody can rename, remove or replace
// the folder while it is held, while files can still be made in it and the
// engine can work in it.
inline constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
inline constexpr ULONG kHeldFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace velmo
