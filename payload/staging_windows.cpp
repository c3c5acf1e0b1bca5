#include <windows.h>

#include <cstring>

#include "common/unique_handle.h"
#include "common/win32.h"
#include "common/write_loop.h"
#include "payload/resources.h"
#include "payload/staging.h"

namespace velmo {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_DISPOSITION_INFO_EX flags: delete, POSIX semantics, ignore read-only.
constexpr DWORD kDispositionDeletePosixIgnoreReadOnly = 0x13;
constexpr int kFileDispositionInfoEx = 21;  // FILE_INFO_BY_HANDLE_CLASS value

bool delete_by_disposition(const OsString& path) {
  UniqueHandle file(CreateFileW(wide(path), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  DWORD flags = kDispositionDeletePosixIgnoreReadOnly;
  if (SetFileInformationByHandle(file.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                 &flags, sizeof(flags))) {
    return true;
  }
  // Windows before 10 1809, and Wine, reject the extended class with 87.
  // Clear the read-only bit instead and delete once more, or a read-only
  // staged file would stay behind for good.
  if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_NOT_SUPPORTED &&
      GetLastError() != ERROR_INVALID_FUNCTION) {
    return false;
  }
  file.reset();
  const DWORD attributes = GetFileAttributesW(wide(path));
  // Never through a link put in the file's place: the attribute call would
  // change the link's target.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return false;
  }
  if (!SetFileAttributesW(wide(path), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  return DeleteFileW(wide(path)) != 0;
}

void remove_file(const OsString& path) {
  Result<OsString> target = file_call_path(path);
  if (!target) return;
  if (DeleteFileW(wide(*target))) return;
  if (GetLastError() == ERROR_ACCESS_DENIED) delete_by_disposition(*target);
}

}  // namespace

Status stage_resource(std::uint16_t id, const OsString& path) {
  Result<OsString> target = file_call_path(path);
  if (!target) return target.error();
  UniqueHandle file(CreateFileW(wide(*target), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();

  Result<ResourceView> resource = load_resource(id);
  if (!resource) return resource.error();

  return write_in_chunks(resource->data, resource->size, kStagingChunkSize,
                         [&](const std::byte* data, std::uint32_t size) {
                           return write_file(file.get(), data, size);
                         });
}

Result<UniqueHandle> pin_staged_file(std::uint16_t id, const OsString& path) {
  Result<OsString> target = file_call_path(path);
  if (!target) return target.error();
  // Read sharing only: the loader can still map the image, nobody can
  // change, rename or delete it. A link put in its place is not followed.
  UniqueHandle file(CreateFileW(wide(*target), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  Result<ResourceView> resource = load_resource(id);
  if (!resource) return resource.error();

  const Error changed = Error::message(ErrorKind::invalid_data, std::string(kStagedFileChangedText));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_error();
  if (size.QuadPart != resource->size) return changed;
  UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return last_error();
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return last_error();
  const bool same = std::memcmp(view, resource->data, resource->size) == 0;
  UnmapViewOfFile(view);
  if (!same) return changed;
  return file;
}

void remove_staged_payload(const RunContext& context) {
  remove_file(context.engine_path);
  if (context.slice_flag) remove_file(context.slice_path);
  if (Result<OsString> folder = file_call_path(context.run_folder)) {
    RemoveDirectoryW(wide(*folder));
  }
}

}  // namespace velmo
