#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "common/buffer_fill.h"
#include "common/link_rules.h"
#include "common/path.h"
#include "common/relative_file.h"
#include "common/win32.h"

// ntdll exports that the SDK headers leave out.
extern "C" {
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE handle, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                     ULONG length, PULONG needed);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID* owner, PBOOLEAN defaulted);
NTSTATUS NTAPI RtlDosPathNameToNtPathName_U_WithStatus(PCWSTR dos_path, PUNICODE_STRING nt_path, PWSTR* file_part,
                                                        PVOID reserved);
NTSTATUS NTAPI NtSetSecurityObject(HANDLE handle, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
NTSTATUS NTAPI NtFsControlFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK io,
                               ULONG code, PVOID in, ULONG in_size, PVOID out, ULONG out_size);
}

namespace velmo {
namespace {

constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kOplockBreakInProgress = 0x00000108;
constexpr NTSTATUS kPending = 0x00000103;
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010L);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);
constexpr NTSTATUS kOplockNotGranted = static_cast<NTSTATUS>(0xC00000E2L);
constexpr NTSTATUS kCannotBreakOplock = static_cast<NTSTATUS>(0xC0000909L);

Error status_error(NTSTATUS status) {
  // Named here: not every ntdll's table has them.
  if (status == kCannotBreakOplock) return Error::os(kErrorCannotBreakOplock);
  if (status == kOplockNotGranted) return Error::os(kErrorOplockNotGranted);
  return Error::os(RtlNtStatusToDosError(status));
}

Result<OsString> final_path(HANDLE handle, DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_NT) {
  return filled_text(MAX_PATH, [&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle, buffer, size, form);
  });
}

Result<UniqueHandle> open_object(HANDLE folder, UNICODE_STRING& object_name, const OpenRequest& request,
                                 const FileCalls& calls) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, request.security);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  // Never waits for another process's oplock to be given up: an open that
  // would is let go at once.
  const ULONG options =
      request.options | FILE_COMPLETE_IF_OPLOCKED | (request.asynchronous ? 0 : FILE_SYNCHRONOUS_IO_NONALERT);
  const NTSTATUS status =
      calls.create(&opened, request.access | SYNCHRONIZE, &attributes, &io, request.share, request.disposition, options);
  if (status < 0) return status_error(status);
  UniqueHandle handle(opened);
  if (status == kOplockBreakInProgress) return Error::os(kErrorOplockBreakInProgress);
  return handle;
}

Result<UniqueHandle> open_relative(HANDLE folder, OsStringView name, const OpenRequest& request,
                                   const FileCalls& calls) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
  object_name.MaximumLength = object_name.Length;
  return open_object(folder, object_name, request, calls);
}

bool keeps_no_such_oplock(NTSTATUS status) {
  return status == kNotSupported || status == kInvalidDeviceRequest || status == kNotImplemented ||
         status == kInvalidParameter;
}

}  // namespace

const FileCalls& windows_file_calls() {
  static const FileCalls calls{
      [](PHANDLE opened, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io, ULONG share,
         ULONG disposition, ULONG options) {
        return NtCreateFile(opened, access, attributes, io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition, options,
                            nullptr, 0);
      },
      [](HANDLE file, HANDLE event, PIO_STATUS_BLOCK io, ULONG code, PVOID in, ULONG in_size, PVOID out,
         ULONG out_size) { return NtFsControlFile(file, event, nullptr, nullptr, io, code, in, in_size, out, out_size); },
      [](HANDLE handle, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
        return NtSetSecurityObject(handle, information, descriptor);
      }};
  return calls;
}

Result<UniqueHandle> open_in_folder(HANDLE folder, OsStringView name, const OpenRequest& request,
                                    const FileCalls& calls) {
  if (name.empty() || name.size() * sizeof(char16_t) > 0xFFFE) return Error::os(ERROR_INVALID_NAME);
  return open_relative(folder, name, request, calls);
}

Result<UniqueHandle> open_path(const OsString& path, const OpenRequest& request, const FileCalls& calls) {
  UNICODE_STRING nt_path{};
  const NTSTATUS status = RtlDosPathNameToNtPathName_U_WithStatus(wide(path), &nt_path, nullptr, nullptr);
  if (status < 0) return status_error(status);
  Result<UniqueHandle> opened = open_object(nullptr, nt_path, request, calls);
  RtlFreeUnicodeString(&nt_path);
  return opened;
}

Result<UniqueHandle> reopen(HANDLE handle, const OpenRequest& request, const FileCalls& calls) {
  OpenRequest again = request;
  again.disposition = FILE_OPEN;
  return open_relative(handle, {}, again, calls);
}

// What Windows writes when the oplock request completes, which it does once
// the handle is closed.
struct RemovalHandle::PendingOplock {
  IO_STATUS_BLOCK io{};
  REQUEST_OPLOCK_INPUT_BUFFER in{};
  REQUEST_OPLOCK_OUTPUT_BUFFER out{};
  UniqueHandle completed;  // the request's event
};

RemovalHandle::RemovalHandle(RemovalHandle&& other) noexcept
    : handle_(std::move(other.handle_)), oplock_(std::move(other.oplock_)) {}

RemovalHandle::~RemovalHandle() { reset(); }

RemovalHandle& RemovalHandle::operator=(RemovalHandle&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::move(other.handle_);
    oplock_ = std::move(other.oplock_);
  }
  return *this;
}

void RemovalHandle::reset() {
  handle_.reset();
  if (!oplock_) return;
  // Closing the handle breaks the oplock and completes the request at once.
  constexpr DWORD kCompletionMilliseconds = 5000;
  if (WaitForSingleObject(oplock_->completed.get(), kCompletionMilliseconds) != WAIT_OBJECT_0) {
    (void)oplock_.release();
  }
  oplock_.reset();
}

Result<RemovalHandle> open_to_remove(HANDLE folder_handle, OsStringView name, bool folder, const FileCalls& calls) {
  OpenRequest request{kRemovalAccess, folder ? 0UL : kShareAll, FILE_OPEN,
                      static_cast<ULONG>(folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
                          FILE_OPEN_REPARSE_POINT | FILE_OPEN_REQUIRING_OPLOCK,
                      nullptr, true};
  Result<UniqueHandle> opened = open_in_folder(folder_handle, name, request, calls);
  if (!opened) return opened.error();

  auto oplock = std::make_unique<RemovalHandle::PendingOplock>();
  oplock->completed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!oplock->completed.valid()) return last_error();
  oplock->in.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  oplock->in.StructureLength = sizeof(oplock->in);
  oplock->in.RequestedOplockLevel =
      OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_HANDLE | (folder ? 0 : OPLOCK_LEVEL_CACHE_WRITE);
  oplock->in.Flags = REQUEST_OPLOCK_INPUT_FLAG_REQUEST;
  oplock->out.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  oplock->out.StructureLength = sizeof(oplock->out);
  const NTSTATUS status = calls.control(opened->get(), oplock->completed.get(), &oplock->io, FSCTL_REQUEST_OPLOCK,
                                        &oplock->in, sizeof(oplock->in), &oplock->out, sizeof(oplock->out));
  RemovalHandle removal;
  removal.handle_ = std::move(*opened);
  if (status == kPending) {
    removal.oplock_ = std::move(oplock);  // granted: held until the handle closes
    return removal;
  }
  if (keeps_no_such_oplock(status)) return removal;
  // Not granted, or granted and broken at once: another process has it open.
  return Error::os(status < 0 ? status_error(status).os_code() : kErrorOplockNotGranted);
}

Result<FileIdentity> file_identity(HANDLE handle) {
  FileIdentity identity;
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof(info))) {
    identity.volume = info.VolumeSerialNumber;
    static_assert(sizeof(info.FileId.Identifier) == sizeof(identity.id));
    std::copy(std::begin(info.FileId.Identifier), std::end(info.FileId.Identifier), identity.id.begin());
    return identity;
  }
  // File systems without 128-bit ids still give the 64-bit file index.
  BY_HANDLE_FILE_INFORMATION basic{};
  if (!GetFileInformationByHandle(handle, &basic)) return last_error();
  identity.volume = basic.dwVolumeSerialNumber;
  const std::uint64_t index = (static_cast<std::uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
  for (std::size_t i = 0; i < sizeof(index); ++i) identity.id[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return identity;
}

Result<OsString> final_path_name(HANDLE handle) {
  return final_path(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

bool is_link(HANDLE folder, HANDLE entry, OsStringView name) {
  Result<OsString> folder_final = final_path(folder);
  std::optional<OsString> entry_final;
  if (!folder_final) return is_link_below({}, entry, name, entry_final);
  return is_link_below(*folder_final, entry, name, entry_final);
}

bool is_link_below(OsStringView folder_final, HANDLE entry, OsStringView name, std::optional<OsString>& entry_final) {
  entry_final.reset();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag)) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return true;
  }
  if (folder_final.empty()) return false;
  Result<OsString> found = final_path(entry);
  if (!found) return false;
  entry_final = std::move(*found);
  return !is_entry_of(folder_final, *entry_final, name, same_file_name);
}

Result<OsString> nt_final_path(HANDLE handle) { return final_path(handle); }

bool has_one_name(HANDLE file) {
  FILE_STANDARD_INFO standard{};
  return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) &&
         standard.NumberOfLinks == 1;
}

Result<std::vector<std::uint8_t>> owner_sid(HANDLE handle) {
  Result<std::vector<std::uint8_t>> descriptor =
      fill_growing<std::uint8_t>(256, [&](std::uint8_t* data, std::size_t size) -> FillStep {
        ULONG needed = 0;
        const NTSTATUS status =
            NtQuerySecurityObject(handle, OWNER_SECURITY_INFORMATION, data, static_cast<ULONG>(size), &needed);
        if (status == kBufferTooSmall && needed > size) return TooSmall{needed};
        if (status < 0) return status_error(status);
        return Filled{size};
      });
  if (!descriptor) return descriptor.error();
  PSID owner = nullptr;
  BOOLEAN defaulted = FALSE;
  const NTSTATUS status = RtlGetOwnerSecurityDescriptor(descriptor->data(), &owner, &defaulted);
  if (status < 0) return status_error(status);
  if (owner == nullptr) return Error::os(ERROR_INVALID_OWNER);
  const auto* bytes = static_cast<const std::uint8_t*>(owner);
  return std::vector<std::uint8_t>(bytes, bytes + sid_length(bytes));
}

}  // namespace velmo
