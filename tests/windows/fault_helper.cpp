// Acts on other processes of the same Wine prefix for the fault tests.
//
// fault_helper terminate FOLDER EXIT_CODE [WAIT_MS]
//   Waits up to WAIT_MS (default 10000) for a process whose image lies
//   under FOLDER, or is FOLDER (a Windows path, compared without letter
//   case, "/" and "\" alike), ends it with TerminateProcess(EXIT_CODE), waits
//   for it and prints "terminated pid=<pid> exit=<code>" with the code
//   Windows then reports for it. Exits 1 when no such process showed up.
//
// fault_helper wait-gone FOLDER [WAIT_MS]
//   Waits up to WAIT_MS (default 10000) until no process whose image lies
//   under FOLDER runs any more, waiting on each one's handle, and prints
//   "gone". Exits 1 when one still runs at the end.
//
// fault_helper use-temp RELEASE REPORT [WAIT_MS]
//   A program that a setup starts and leaves running: waits up to WAIT_MS
//   (default 120000) until the file RELEASE exists, then creates a file in
//   its TEMP, and writes to REPORT "wrote <path>" or "failed <path>
//   error=<code>". Exits 0 when the file was written.
//
// fault_helper window-text TITLE
//   For every top-level window titled TITLE, prints "window" and then, for
//   each child window, "child id=<id> class=<class> text=<hex> visible=<0|1>
//   icon=<0|1>", class and text as UTF-16 units, 4 hex digits each, icon 1
//   when the child shows an icon (STM_GETICON). A message box shows its text
//   in the child with id 65535. Exits 1 when no such window exists.
//
// Build: x86_64-w64-mingw32-g++-posix -std=c++20 -municode -static -O2
//        fault_helper.cpp -o fault_helper.exe

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageError = 100;
constexpr int kNotFound = 1;

std::wstring normalised(std::wstring_view path) {
  std::wstring out;
  for (wchar_t unit : path) out += unit == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(unit));
  return out;
}

std::optional<DWORD> parse_decimal(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (wchar_t digit : text) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    value = value * 10 + unsigned(digit - L'0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

std::wstring image_path(HANDLE process) {
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
  return std::wstring(buffer.data(), size);
}

// One pass over the running processes; the first one under the folder, or
// whose image is `folder` itself without its final separator.
HANDLE find_process_under(const std::wstring& folder, DWORD& pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    const std::wstring image = normalised(image_path(process));
    if (image.starts_with(folder) || image + L'\\' == folder) {
      found = process;
      pid = entry.th32ProcessID;
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

int terminate(int argc, wchar_t** argv) {
  if (argc < 4) return kUsageError;
  std::wstring folder = normalised(argv[2]);
  if (!folder.ends_with(L'\\')) folder += L'\\';
  std::optional<DWORD> code = parse_decimal(argv[3]);
  std::optional<DWORD> wait_ms = argc > 4 ? parse_decimal(argv[4]) : std::optional<DWORD>(10000);
  if (!code || !wait_ms) return kUsageError;

  const ULONGLONG deadline = GetTickCount64() + *wait_ms;
  DWORD pid = 0;
  HANDLE process = nullptr;
  while (!(process = find_process_under(folder, pid))) {
    if (GetTickCount64() >= deadline) {
      std::fputs("no such process\n", stdout);
      return kNotFound;
    }
    Sleep(20);
  }
  if (!TerminateProcess(process, *code)) {
    std::printf("terminate failed error=%lu\n", GetLastError());
    CloseHandle(process);
    return kNotFound;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process, &exit_code);
  CloseHandle(process);
  std::printf("terminated pid=%lu exit=%lu\n", pid, exit_code);
  return 0;
}

int wait_gone(int argc, wchar_t** argv) {
  if (argc < 3) return kUsageError;
  std::wstring folder = normalised(argv[2]);
  if (!folder.ends_with(L'\\')) folder += L'\\';
  std::optional<DWORD> wait_ms = argc > 3 ? parse_decimal(argv[3]) : std::optional<DWORD>(10000);
  if (!wait_ms) return kUsageError;
  const ULONGLONG deadline = GetTickCount64() + *wait_ms;
  DWORD pid = 0;
  while (HANDLE process = find_process_under(folder, pid)) {
    const ULONGLONG now = GetTickCount64();
    const DWORD result = now < deadline ? WaitForSingleObject(process, static_cast<DWORD>(deadline - now)) : WAIT_TIMEOUT;
    CloseHandle(process);
    if (result != WAIT_OBJECT_0) {
      std::printf("still running pid=%lu\n", pid);
      return kNotFound;
    }
  }
  std::fputs("gone\n", stdout);
  return 0;
}

bool file_exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

int use_temp(int argc, wchar_t** argv) {
  if (argc < 4) return kUsageError;
  std::optional<DWORD> wait_ms = argc > 4 ? parse_decimal(argv[4]) : std::optional<DWORD>(120000);
  if (!wait_ms) return kUsageError;
  const ULONGLONG deadline = GetTickCount64() + *wait_ms;
  while (!file_exists(argv[2]) && GetTickCount64() < deadline) Sleep(50);
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH + 1);
  std::wstring written = std::wstring(temp, length > MAX_PATH ? 0 : length) + L"\\left-running.txt";
  HANDLE file = CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  std::string report = (error == 0 ? "wrote " : "failed ");
  for (wchar_t unit : written) report += unit < 0x80 ? static_cast<char>(unit) : '?';
  if (error != 0) report += " error=" + std::to_string(error);
  HANDLE out = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return kNotFound;
  DWORD done = 0;
  WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &done, nullptr);
  CloseHandle(out);
  return error == 0 ? 0 : kNotFound;
}

std::wstring window_text(HWND window) {
  std::vector<wchar_t> buffer(8192);
  int length = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return std::wstring(buffer.data(), length > 0 ? length : 0);
}

std::string hex_units(std::wstring_view text) {
  std::string out;
  char digits[8];
  for (wchar_t unit : text) {
    std::snprintf(digits, sizeof(digits), "%04x", static_cast<unsigned>(unit));
    out += digits;
  }
  return out;
}

struct Search {
  std::wstring title;
  std::vector<HWND> found;
};

int window_texts(int argc, wchar_t** argv) {
  if (argc < 3) return kUsageError;
  Search search{argv[2], {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (window_text(window) == s->title) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.found) {
    std::fputs("window\n", stdout);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM) -> BOOL {
          wchar_t class_name[256] = {};
          GetClassNameW(child, class_name, 256);
          const bool icon = std::wstring_view(class_name) == L"Static" &&
                            SendMessageW(child, STM_GETICON, 0, 0) != 0;
          std::printf("child id=%ld class=%s text=%s visible=%d icon=%d\n", static_cast<long>(GetDlgCtrlID(child)),
                      hex_units(class_name).c_str(), hex_units(window_text(child)).c_str(),
                      IsWindowVisible(child) ? 1 : 0, icon ? 1 : 0);
          return TRUE;
        },
        0);
  }
  std::fflush(stdout);
  return search.found.empty() ? kNotFound : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring_view(argv[1]) == L"terminate") return terminate(argc, argv);
  if (argc >= 2 && std::wstring_view(argv[1]) == L"wait-gone") return wait_gone(argc, argv);
  if (argc >= 2 && std::wstring_view(argv[1]) == L"window-text") return window_texts(argc, argv);
  if (argc >= 2 && std::wstring_view(argv[1]) == L"use-temp") return use_temp(argc, argv);
  std::fputs("usage: fault_helper terminate FOLDER EXIT_CODE [WAIT_MS] | wait-gone FOLDER [WAIT_MS] | "
             "use-temp RELEASE REPORT [WAIT_MS] | window-text TITLE\n",
             stderr);
  return kUsageError;
}
