#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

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
}

namespace velmo {
namespace {

constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kOplockBreakInProgress = 0x00000108;

Error status_error(NTSTATUS status) { return Error::os(RtlNtStatusToDosError(status)); }

Result<OsString> final_path(HANDLE handle, DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_NT) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), form);
    if (length == 0) return last_error();
    if (length < buffer.size()) return from_wide(buffer.data(), length);
    buffer.resize(length);  // too small: `length` is the size needed
  }
}

Result<UniqueHandle> open_object(HANDLE folder, UNICODE_STRING& object_name, const OpenRequest& request) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, request.security);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  // Never waits for another process's oplock to be given up: an open that
  // would is let go at once.
  const NTSTATUS status = NtCreateFile(&opened, request.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, request.share, request.disposition,
                                       request.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED,
                                       nullptr, 0);
  if (status < 0) return status_error(status);
  UniqueHandle handle(opened);
  if (status == kOplockBreakInProgress) return Error::os(kErrorOplockBreakInProgress);
  return handle;
}

Result<UniqueHandle> open_relative(HANDLE folder, OsStringView name, const OpenRequest& request) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
  object_name.MaximumLength = object_name.Length;
  return open_object(folder, object_name, request);
}

}  // namespace

Result<UniqueHandle> open_in_folder(HANDLE folder, OsStringView name, const OpenRequest& request) {
  if (name.empty() || name.size() * sizeof(char16_t) > 0xFFFE) return Error::os(ERROR_INVALID_NAME);
  return open_relative(folder, name, request);
}

Result<UniqueHandle> open_path(const OsString& path, const OpenRequest& request) {
  UNICODE_STRING nt_path{};
  const NTSTATUS status = RtlDosPathNameToNtPathName_U_WithStatus(wide(path), &nt_path, nullptr, nullptr);
  if (status < 0) return status_error(status);
  Result<UniqueHandle> opened = open_object(nullptr, nt_path, request);
  RtlFreeUnicodeString(&nt_path);
  return opened;
}

Result<UniqueHandle> reopen(HANDLE handle, const OpenRequest& request) {
  OpenRequest again = request;
  again.disposition = FILE_OPEN;
  return open_relative(handle, {}, again);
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
  std::vector<std::uint8_t> descriptor(256);
  while (true) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySecurityObject(handle, OWNER_SECURITY_INFORMATION, descriptor.data(),
                                                  static_cast<ULONG>(descriptor.size()), &needed);
    if (status == kBufferTooSmall && needed > descriptor.size()) {
      descriptor.resize(needed);
      continue;
    }
    if (status < 0) return status_error(status);
    break;
  }
  PSID owner = nullptr;
  BOOLEAN defaulted = FALSE;
  const NTSTATUS status = RtlGetOwnerSecurityDescriptor(descriptor.data(), &owner, &defaulted);
  if (status < 0) return status_error(status);
  if (owner == nullptr) return Error::os(ERROR_INVALID_OWNER);
  const auto* bytes = static_cast<const std::uint8_t*>(owner);
  return std::vector<std::uint8_t>(bytes, bytes + sid_length(bytes));
}

}  // namespace velmo
