#include "engine/folders/path_hold.h"

#include "common/path.h"
#include "common/win32.h"

namespace velmo {
namespace {

Error not_the_staged_engine() { return Error::message(ErrorKind::other, std::string(kEngineNotStagedText)); }

}  // namespace

Result<PathHold> hold_path_from_root(OsStringView folder_final_path, const FileIdentity& expected) {
  const std::optional<OsString> root = path_root(folder_final_path);
  const std::optional<std::vector<PathStep>> steps =
      root ? steps_below(*root, folder_final_path) : std::nullopt;
  if (!steps) return Error::os(ERROR_BAD_PATHNAME);

  PathHold hold;
  Result<UniqueHandle> root_folder =
      open_path(*root, {kHeldFolderAccess, kHeldFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE});
  if (!root_folder) return root_folder.error();
  hold.folders.push_back(std::move(*root_folder));
  // Each folder's final path is read once, as the entry of the one above.
  std::optional<OsString> parent_final;
  for (const PathStep& step : *steps) {
    const HANDLE parent = hold.folders.back().get();
    if (!parent_final) {
      Result<OsString> found = nt_final_path(parent);
      if (found) parent_final = std::move(*found);
    }
    Result<UniqueHandle> folder =
        open_in_folder(parent, step.name, {kHeldFolderAccess, kHeldFolderShare, FILE_OPEN,
                                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
    if (!folder) return folder.error();
    // A final path holds no link: one here was put in since it was read.
    std::optional<OsString> entry_final;
    if (is_link_below(parent_final.value_or(OsString()), folder->get(), step.name, entry_final)) {
      return not_the_staged_engine();
    }
    parent_final = std::move(entry_final);
    hold.folders.push_back(std::move(*folder));
  }
  Result<FileIdentity> identity = file_identity(hold.folders.back().get());
  if (!identity) return identity.error();
  if (*identity != expected) return not_the_staged_engine();
  return hold;
}

Status check_start_path(OsStringView folder_final_path, const FileIdentity& expected) {
  Result<OsString> target = file_call_path(OsString(folder_final_path));
  if (!target) return target.error();
  Result<UniqueHandle> folder = open_path(*target, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE});
  if (!folder) return folder.error();
  Result<FileIdentity> identity = file_identity(folder->get());
  if (!identity) return identity.error();
  Result<OsString> final_path = final_path_name(folder->get());
  if (!final_path) return final_path.error();
  // Through a link the name would end at the folder's other name.
  if (*identity != expected || *final_path != folder_final_path) return not_the_staged_engine();
  return {};
}

bool held_from_root(const RunHandles& handles, const HeldFolder& folder) {
  if (handles.above_product.empty()) return false;
  for (const HeldFolder* on_the_way = &folder; on_the_way != nullptr; on_the_way = on_the_way->parent) {
    if (on_the_way->link.valid()) return false;
  }
  return true;
}

}  // namespace velmo
