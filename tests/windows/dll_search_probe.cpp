// Loads a DLL by its bare name, as programs and system DLLs do at run time,
// and prints where the loader found it.
//
// dll_search_probe [--system32-only] NAME
//   --system32-only  first restricts the search the way the launcher does,
//                    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
//
// Prints "loaded=<module path>" or "error=<GetLastError>" and exits 0; a
// failed restriction prints "restrict-error=<code>" and exits 1. Usage
// errors exit 100.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 100;

void print_utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int next = 1;
  bool restrict_search = false;
  if (next < argc && std::wstring(argv[next]) == L"--system32-only") {
    restrict_search = true;
    ++next;
  }
  if (next + 1 != argc) {
    std::fputs("usage: dll_search_probe [--system32-only] NAME\n", stderr);
    return kUsageError;
  }
  if (restrict_search && !SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::printf("restrict-error=%lu\n", GetLastError());
    return 1;
  }
  HMODULE module = LoadLibraryW(argv[next]);
  if (module == nullptr) {
    std::printf("error=%lu\n", GetLastError());
    return 0;
  }
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  print_utf8(L"loaded=" + std::wstring(path.data(), length) + L"\n");
  std::fflush(stdout);
  return 0;
}
