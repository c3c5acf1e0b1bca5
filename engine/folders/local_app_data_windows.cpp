#include <windows.h>

#include <optional>
#include <vector>

#include "common/path.h"
#include "common/relative_file.h"
#include "common/win32.h"
#include "engine/folders/held_access.h"
#include "engine/folders/local_app_data.h"

namespace velmo {
namespace {

bool is_verbatim(OsStringView path) { return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\"); }

// By path, links followed (the place is the user's choice), as every other
// open by path is made: one that an oplock of someone else's would stall is
// let go at once (common/relative_file.h). A file opens too: the caller
// tells it by its attributes.
Result<UniqueHandle> open_folder(const OsString& path, const FileCalls& calls) {
  Result<OsString> target = file_call_path(path);
  if (!target) return target.error();
  return open_path(*target, {kHeldFolderAccess, kShareAll, FILE_OPEN, 0}, calls);
}

// The final path of GetSystemDirectoryW's or GetSystemWow64DirectoryW's
// folder, in the plain form that same_place_in compares with, or the error
// of the call that failed.
Result<OsString> system_folder_final(UINT(WINAPI* lookup)(LPWSTR, UINT), const FileCalls& calls) {
  Result<OsString> text = filled_text(64, [&](wchar_t* buffer, DWORD size) { return lookup(buffer, size); });
  if (!text) return text.error();
  Result<UniqueHandle> folder = open_folder(*text, calls);
  if (!folder) return folder.error();
  Result<OsString> final_path = final_path_name(folder->get());
  if (!final_path) return final_path.error();
  return plain_final_path(*final_path);
}

// The deepest existing folder on the way to `path`, held, and the names
// below it.
Result<HeldLocalAppData> hold_deepest(OsString path, const FileCalls& calls) {
  HeldLocalAppData held;
  while (true) {
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/') && parent_path(path)) path.pop_back();
    Result<UniqueHandle> folder = open_folder(path, calls);
    if (folder) {
      // The attributes alone: the volume's serial number is another call.
      FILE_BASIC_INFO information{};
      if (!GetFileInformationByHandleEx(folder->get(), FileBasicInfo, &information, sizeof(information))) {
        return last_error();
      }
      // A file in the way: what CreateDirectoryW gives for it, or below it.
      if (!(information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Error::os(held.missing.empty() ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
      }
      held.existing_path = path;
      held.existing = std::move(*folder);
      return held;
    }
    const std::uint32_t code = folder.error().os_code();
    const std::optional<OsString> name = file_name(path);
    const std::optional<OsString> parent = parent_path(path);
    if ((code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) || !name || !parent || parent->empty()) {
      return folder.error();
    }
    held.missing.insert(held.missing.begin(), *name);
    path = *parent;
  }
}

// Where the held folder, with the names still missing below it, is.
Result<OsString> final_place(const HeldLocalAppData& held, const FileCalls& calls) {
  Result<OsString> place = final_path_name(held.existing.get());
  std::vector<OsString> below = held.missing;
  OsString path = held.existing_path;
  // Wine gives no final path of MAX_PATH units or more (Windows does): then
  // the nearest folder above whose final path it gives decides, with the
  // names below it.
  while (!place && place.error().has_os_code() && place.error().os_code() == ERROR_MORE_DATA) {
    const std::optional<OsString> name = file_name(path);
    const std::optional<OsString> parent = parent_path(path);
    if (!name || !parent || parent->empty()) break;
    below.insert(below.begin(), *name);
    path = *parent;
    Result<UniqueHandle> folder = open_folder(path, calls);
    if (!folder) return folder.error();
    place = final_path_name(folder->get());
  }
  if (!place) return place.error();
  for (const OsString& name : below) *place = join_path(*place, name);
  return place;
}

bool is_inside(OsStringView place, OsStringView folder) {
  return same_place_in(place, folder, folder, same_file_name).has_value();
}

}  // namespace

std::string inside_system_folder_text(OsStringView final_path) {
  return "LOCALAPPDATA leads into the Windows system folder (" + to_utf8_lossy(final_path) +
         "), and no other place can be taken for it; setup creates nothing there";
}

Result<HeldLocalAppData> hold_local_app_data(OsStringView local_app_data, const FileCalls& calls) {
  OsString path(local_app_data);
  if (!is_verbatim(path)) {
    Result<OsString> full = full_path_name(path);
    if (!full) return full.error();
    path = std::move(*full);
  }
  Result<HeldLocalAppData> held = hold_deepest(path, calls);
  if (!held) return held;
  Result<OsString> place = final_place(*held, calls);
  if (!place) return place.error();
  const Result<OsString> system_folder = system_folder_final(GetSystemDirectoryW, calls);
  if (!system_folder) return system_folder.error();
  // "Sysnative" in the Windows folder, the system folder's parent, is a
  // 32-bit program's name for the system folder; the 64-bit launcher sees
  // no such alias, and would make a folder of that name there. It is taken
  // as the system folder.
  if (const std::optional<OsString> windows_folder = parent_path(*system_folder)) {
    if (std::optional<OsString> native =
            same_place_in(*place, join_path(*windows_folder, u"Sysnative"), *system_folder, same_file_name)) {
      place = std::move(*native);
    }
  }
  if (!is_inside(*place, *system_folder)) return held;

  const Result<OsString> wow64_folder = system_folder_final(GetSystemWow64DirectoryW, calls);
  const Error refused = Error::message(ErrorKind::other, inside_system_folder_text(*place));
  if (!wow64_folder) return refused;
  const std::optional<OsString> moved = same_place_in(*place, *system_folder, *wow64_folder, same_file_name);
  if (!moved) return refused;
  Result<HeldLocalAppData> moved_held = hold_deepest(*moved, calls);
  if (!moved_held) return moved_held;
  Result<OsString> moved_place = final_place(*moved_held, calls);
  if (!moved_place) return moved_place.error();
  if (is_inside(*moved_place, *system_folder)) return Error::message(ErrorKind::other, inside_system_folder_text(*moved_place));
  return moved_held;
}

}  // namespace velmo
