// A DLL to plant beside a program under the name of a system DLL. When any
// process loads it, it leaves "<its own path>.loaded" holding that
// process's executable path, so a test can tell that the planted copy, not
// the system's, was taken.
//
// It exports nothing: a program that only asks the loader for the name is
// enough to show whether the search reaches the program's own folder.

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring module_path(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

void leave_marker(HMODULE self) {
  const std::wstring own = module_path(self);
  if (own.empty()) return;
  const std::wstring marker = own + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring loader = module_path(nullptr) + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, loader.data(), static_cast<int>(loader.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, loader.data(), static_cast<int>(loader.size()), text.data(), size, nullptr,
                      nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leave_marker(instance);
  return TRUE;
}
