#include <windows.h>

#include "common/win32.h"
#include "payload/file_removal.h"

namespace velmo {
namespace {

// FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD kDeletePosixIgnoreReadOnly = 0x13;
// FileDispositionInfoEx; the SDK names it only for newer targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool lacks_extended_disposition(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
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

}  // namespace velmo
