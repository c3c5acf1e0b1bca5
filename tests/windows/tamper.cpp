// Tries to change a file the way any other process of the user could, with
// the ordinary Win32 calls, and says whether it worked.
//
// tamper overwrite|rename|delete|append|remove-folder|hold|hold-then-grant PATH [TEXT]
//   overwrite  CreateFileW(GENERIC_WRITE, full sharing, OPEN_EXISTING), then
//              writes TEXT (default "tampered") over the first bytes
//   rename     MoveFileExW(PATH, PATH + ".moved", MOVEFILE_REPLACE_EXISTING)
//   delete     DeleteFileW(PATH)
//   append     CreateFileW(FILE_APPEND_DATA, full sharing, OPEN_EXISTING), then
//              writes TEXT (default "tampered") at the end
//   remove-folder  RemoveDirectoryW(PATH)
//   hold       opens the file PATH for reading, sharing reading only (as a
//              program that has it open does), creates TEXT + ".held", and
//              keeps it open until the file TEXT exists (up to 120 s)
//   hold-then-grant  opens the folder PATH with WRITE_DAC and every sharing
//              mode, creates TEXT + ".held", waits (up to 60 s) until the
//              file TEXT exists, then writes through that old handle a DACL
//              that gives Everyone full control, inherited
//
// rename also takes a folder: the first step of putting another in its place.
//
// Prints "ok" or "error=<GetLastError>" and exits 0 either way, so a failed
// attempt is an observation, not a tool failure. Usage errors exit 100.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kUsageError = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens with `access` and writes the text; the open flags decide where it lands.
bool open_and_write(const wchar_t* path, DWORD access, const std::string& text) {
  HANDLE file = CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  if (written != text.size()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// Waits until `trigger` exists, at most `limit_ms`.
void wait_for(const std::wstring& trigger, int limit_ms) {
  for (int waited = 0; waited < limit_ms && GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES;
       waited += 10) {
    Sleep(10);
  }
}

bool hold(const wchar_t* path, const std::wstring& trigger) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(CreateFileW((trigger + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  wait_for(trigger, 120000);
  CloseHandle(file);
  return true;
}

// Access is checked when a handle is opened, not when it is used: a handle
// opened before the folder was taken from its user still writes its DACL.
bool hold_then_grant(const wchar_t* path, const std::wstring& trigger) {
  HANDLE folder = CreateFileW(path, WRITE_DAC | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  CloseHandle(CreateFileW((trigger + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  wait_for(trigger, 60000);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    CloseHandle(folder);
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD error = SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                      nullptr);
  LocalFree(descriptor);
  CloseHandle(folder);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: tamper overwrite|rename|delete|append|remove-folder|hold|hold-then-grant PATH [TEXT]\n", stderr);
    return kUsageError;
  }
  const std::wstring operation = argv[1];
  const wchar_t* path = argv[2];
  std::string text = "tampered";
  if (argc == 4) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, nullptr, 0, nullptr, nullptr);
    text.assign(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, text.data(), size, nullptr, nullptr);
  }
  bool ok = false;
  if (operation == L"overwrite") {
    ok = open_and_write(path, GENERIC_WRITE, text);
  } else if (operation == L"append") {
    ok = open_and_write(path, FILE_APPEND_DATA, text);
  } else if (operation == L"rename") {
    const std::wstring moved = std::wstring(path) + L".moved";
    ok = MoveFileExW(path, moved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  } else if (operation == L"delete") {
    ok = DeleteFileW(path) != 0;
  } else if (operation == L"remove-folder") {
    ok = RemoveDirectoryW(path) != 0;
  } else if (operation == L"hold" && argc == 4) {
    ok = hold(path, argv[3]);
  } else if (operation == L"hold-then-grant" && argc == 4) {
    ok = hold_then_grant(path, argv[3]);
  } else {
    std::fputs("unknown operation\n", stderr);
    return kUsageError;
  }
  if (ok) {
    std::puts("ok");
  } else {
    std::printf("error=%lu\n", GetLastError());
  }
  std::fflush(stdout);
  return 0;
}
