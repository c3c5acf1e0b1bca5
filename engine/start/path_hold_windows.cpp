#include "engine/start/path_hold.h"

#include "common/path.h"
#include "common/win32.h"
#include "engine/folders/held_access.h"
#include "engine/start/image_check.h"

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
  for (const PathStep& step : *steps) {
    const HANDLE parent = hold.folders.back().get();
    Result<UniqueHandle> folder =
        open_in_folder(parent, step.name, {kHeldFolderAccess, kHeldFolderShare, FILE_OPEN,
                                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
    if (!folder) return folder.error();
    // A final path holds no link: one here was put in since it was read.
    if (is_link(parent, folder->get(), step.name)) return not_the_staged_engine();
    hold.folders.push_back(std::move(*folder));
  }
  Result<FileIdentity> identity = file_identity(hold.folders.back().get());
  if (!identity) return identity.error();
  if (*identity != expected) return not_the_staged_engine();
  return hold;
}

}  // namespace velmo
