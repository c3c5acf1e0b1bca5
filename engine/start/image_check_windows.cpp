#include "engine/start/image_check.h"

#include <winternl.h>

#include <string>
#include <vector>

#include "common/buffer_fill.h"
#include "common/win32.h"

namespace velmo {
namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);

Error status_error(NTSTATUS status) { return Error::os(RtlNtStatusToDosError(status)); }

// The NT name of the process's image ("\Device\HarddiskVolume3\..."; Wine
// gives "\??\C:\..."): no drive letter is looked up again to open it.
Result<std::vector<std::uint8_t>> image_file_name(HANDLE process) {
  return fill_growing<std::uint8_t>(
      sizeof(UNICODE_STRING) + MAX_PATH * sizeof(wchar_t), [&](std::uint8_t* data, std::size_t size) -> FillStep {
        ULONG needed = 0;
        const NTSTATUS status =
            NtQueryInformationProcess(process, ProcessImageFileName, data, static_cast<ULONG>(size), &needed);
        if (status >= 0) return Filled{size};
        if ((status != kInfoLengthMismatch && status != kBufferTooSmall) || needed <= size) return status_error(status);
        return TooSmall{needed};
      });
}

}  // namespace

Status check_process_image(HANDLE process, const FileIdentity& engine) {
  Result<std::vector<std::uint8_t>> name = image_file_name(process);
  if (!name) return name.error();
  auto* image_name = reinterpret_cast<UNICODE_STRING*>(name->data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, image_name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = NtCreateFile(&opened, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                       kShareAll, FILE_OPEN,
                                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                                           FILE_SYNCHRONOUS_IO_NONALERT,
                                       nullptr, 0);
  if (status < 0) return status_error(status);
  const UniqueHandle image(opened);
  Result<FileIdentity> identity = file_identity(image.get());
  if (!identity) return identity.error();
  if (*identity != engine) return Error::message(ErrorKind::other, std::string(kEngineNotStagedText));
  return {};
}

}  // namespace velmo
