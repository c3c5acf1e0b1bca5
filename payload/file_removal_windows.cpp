#include <windows.h>
#include <winternl.h>

#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "payload/file_removal.h"

namespace velmo {
namespace {

// FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD kDeletePosixIgnoreReadOnly = 0x13;
// FileDispositionInfoEx; the SDK names it only for newer targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr DWORD kListingBufferBytes = 64 * 1024;
// What the engine leaves in its TEMP is two levels deep; a deeper tree is no
// engine's, and the stack stays small.
constexpr int kMaxTreeDepth = 8;

bool lacks_extended_disposition(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// What an entry that could not be opened to be removed is.
Removal unopened(const Error& error) {
  return error.has_os_code() && error.os_code() == ERROR_FILE_NOT_FOUND ? Removal::absent : Removal::left;
}

}  // namespace

Status delete_through_handle(HANDLE handle) {
  return delete_through_handle(handle, [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* data, DWORD size) {
    return SetFileInformationByHandle(h, kind, data, size);
  });
}

Status delete_through_handle(HANDLE handle, const SetFileInformation& set_information) {
  FILE_DISPOSITION_INFO_EX extended{kDeletePosixIgnoreReadOnly};
  if (set_information(handle, kFileDispositionInfoEx, &extended, sizeof(extended))) return {};
  if (!lacks_extended_disposition(GetLastError())) return last_error();

  FILE_DISPOSITION_INFO plain{TRUE};
  if (set_information(handle, FileDispositionInfo, &plain, sizeof(plain))) return {};
  if (GetLastError() != ERROR_ACCESS_DENIED) return last_error();
  const Error refused = last_error();

  // Read-only: clear the bit through the same handle, never through a name.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) return last_error();
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return refused;
  FILE_BASIC_INFO cleared{};  // zero times: leave them as they are
  cleared.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
  if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!set_information(handle, FileBasicInfo, &cleared, sizeof(cleared))) return last_error();
  if (set_information(handle, FileDispositionInfo, &plain, sizeof(plain))) return {};
  return last_error();
}

std::vector<FolderEntry> list_folder(HANDLE folder) {
  std::vector<FolderEntry> found;
  // DWORD-aligned, as the records are.
  std::vector<DWORD> buffer(kListingBufferBytes / sizeof(DWORD));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), kListingBufferBytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      OsString name = from_wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") found.push_back({std::move(name), entry->FileAttributes});
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return found;
}

bool is_plain_entry(HANDLE folder, HANDLE entry, OsStringView name, bool directory) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag))) return false;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (static_cast<bool>(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != directory) return false;
  if (!directory && !has_one_name(entry)) return false;
  return !is_link(folder, entry, name);
}

Removal remove_entry(HANDLE folder, OsStringView name, bool directory, const std::optional<FileIdentity>& expected,
                     const FileCalls& calls) {
  Result<RemovalHandle> target = open_to_remove(folder, name, directory, calls);
  if (!target) return unopened(target.error());
  // What the run made, or found and checked, is known by its identity;
  // anything else must be a plain entry.
  if (expected) {
    Result<FileIdentity> found = file_identity(target->get());
    if (!found || *found != *expected) return Removal::left;
  } else if (!is_plain_entry(folder, target->get(), name, directory)) {
    return Removal::left;
  }
  return delete_through_handle(target->get()) ? Removal::removed : Removal::left;
}  // the handle closes here, and the entry goes with it

namespace {

Removal remove_tree_at(HANDLE parent, OsStringView name, const std::optional<FileIdentity>& expected, int depth,
                       const FileCalls& calls) {
  std::optional<FileIdentity> listed;
  {
    Result<UniqueHandle> folder = open_in_folder(
        parent, name, {kListingAccess, kListingShare, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT}, calls);
    if (!folder) return unopened(folder.error());
    Result<FileIdentity> identity = file_identity(folder->get());
    if (!identity || (expected && *identity != *expected)) return Removal::left;
    if (!expected && !is_plain_entry(parent, folder->get(), name, true)) return Removal::left;
    listed = *identity;
    for (const FolderEntry& entry : list_folder(folder->get())) {
      if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        (void)remove_entry(folder->get(), entry.name, false, std::nullopt, calls);
      } else if (depth < kMaxTreeDepth) {
        (void)remove_tree_at(folder->get(), entry.name, std::nullopt, depth + 1, calls);
      }
    }
  }  // listed and let go: the folder itself is opened to be removed sharing nothing
  // Fails while anything is left in it.
  return remove_entry(parent, name, true, listed, calls);
}

}  // namespace

Removal remove_tree(HANDLE parent, OsStringView name, const std::optional<FileIdentity>& expected,
                    const FileCalls& calls) {
  return remove_tree_at(parent, name, expected, 0, calls);
}

}  // namespace velmo
