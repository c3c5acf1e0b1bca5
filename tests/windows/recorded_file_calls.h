#pragma once

// A stand-in for the ntdll calls of common/relative_file.h that records the
// arguments of each, passes them on to Windows and, where a test says so,
// answers as Windows does where Wine cannot: an oplock another process
// holds.

#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/relative_file.h"

namespace velmo {

inline std::wstring descriptor_text(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  if (descriptor == nullptr) return {};
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
    return L"<unreadable>";
  }
  std::wstring copy(text);
  LocalFree(text);
  return copy;
}

// The last component of what `handle` is open on.
inline std::wstring handle_name(HANDLE handle) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  path.resize(length < path.size() ? length : 0);
  return path.substr(path.find_last_of(L'\\') + 1);
}

class RecordedFileCalls {
 public:
  struct Create {
    std::wstring name;  // as given, relative to a folder or whole
    ACCESS_MASK access = 0;
    ULONG share = 0;
    ULONG disposition = 0;
    ULONG options = 0;
    std::wstring descriptor;  // the new file's DACL, as SDDL
    HANDLE opened = nullptr;  // what Windows gave
  };
  struct Control {
    std::wstring file;  // the last component of what the handle is open on
    ULONG code = 0;
    REQUEST_OPLOCK_INPUT_BUFFER request{};
    bool event = false;
  };
  struct Descriptor {
    std::wstring file;
    std::wstring dacl;
  };

  std::vector<Create> creates;
  std::vector<Control> controls;
  std::vector<Descriptor> descriptors;
  // Answers in place of Windows: for a create, after Windows opened it (the
  // handle is closed when the answer is a failure); for an oplock request, a
  // pending answer signals the request's event, as the close would.
  std::function<std::optional<NTSTATUS>(const Create&)> create_answer;
  std::function<std::optional<NTSTATUS>(const Control&)> control_answer;

  FileCalls calls() {
    const FileCalls* windows = &windows_file_calls();
    return {
        [this, windows](PHANDLE opened, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                         ULONG share, ULONG disposition, ULONG options) -> NTSTATUS {
          Create call{std::wstring(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(wchar_t)),
                      access, share, disposition, options,
                      descriptor_text(attributes->SecurityDescriptor, DACL_SECURITY_INFORMATION)};
          const NTSTATUS status = windows->create(opened, access, attributes, io, share, disposition, options);
          call.opened = status < 0 ? nullptr : *opened;
          creates.push_back(call);
          if (status < 0 || !create_answer) return status;
          const std::optional<NTSTATUS> answer = create_answer(call);
          if (!answer) return status;
          if (*answer < 0) CloseHandle(*opened);
          return *answer;
        },
        [this, windows](HANDLE file, HANDLE event, PIO_STATUS_BLOCK io, ULONG code, PVOID in, ULONG in_size, PVOID out,
                         ULONG out_size) -> NTSTATUS {
          Control call{handle_name(file), code, {}, event != nullptr};
          if (in_size == sizeof(call.request)) call.request = *static_cast<REQUEST_OPLOCK_INPUT_BUFFER*>(in);
          controls.push_back(call);
          if (control_answer) {
            if (const std::optional<NTSTATUS> answer = control_answer(call)) {
              if (*answer == 0x00000103L && event != nullptr) SetEvent(event);  // STATUS_PENDING
              return *answer;
            }
          }
          return windows->control(file, event, io, code, in, in_size, out, out_size);
        },
        [this, windows](HANDLE handle, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) -> NTSTATUS {
          descriptors.push_back({handle_name(handle), descriptor_text(descriptor, DACL_SECURITY_INFORMATION)});
          return windows->set_security(handle, parts, descriptor);
        }};
  }
};

}  // namespace velmo
