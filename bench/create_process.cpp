// Times one bare CreateProcessW of a program, the baseline for what the
// launcher adds around its own engine start.
//
// create_process PROGRAM [ARGS...]
//
// Starts PROGRAM with no environment block of its own, no inherited handles
// and its own folder as the working directory, waits for it, and prints
// "create_us=<n> total_us=<n> exit=<code>": the CreateProcessW call alone,
// then the call up to the end of the wait, both from QueryPerformanceCounter.
// Exits 0, or 101 when the start or the wait fails.
//
// Build: x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -static
//        create_process.cpp -o create_process.exe

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quoted only where the engine's own split needs it; no argument passed
// here holds a quote.
void append_argument(std::wstring& line, const wchar_t* argument) {
  const std::wstring text(argument);
  line += L' ';
  if (text.empty() || text.find_first_of(L" \t") != std::wstring::npos) {
    line += L'"' + text + L'"';
  } else {
    line += text;
  }
}

long long microseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return (to.QuadPart - from.QuadPart) * 1000000LL / frequency.QuadPart;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: create_process PROGRAM [ARGS...]\n");
    return 100;
  }
  const std::wstring program(argv[1]);
  std::wstring line = L"\"" + program + L"\"";
  for (int i = 2; i < argc; ++i) append_argument(line, argv[i]);
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  LARGE_INTEGER frequency, before, created, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 folder.c_str(), &startup, &started);
  QueryPerformanceCounter(&created);
  if (!ok) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
    return 101;
  }
  if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0) return 101;
  QueryPerformanceCounter(&ended);
  DWORD exit_code = 0;
  GetExitCodeProcess(started.hProcess, &exit_code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  std::printf("create_us=%lld total_us=%lld exit=%lu\n", microseconds(before, created, frequency),
              microseconds(before, ended, frequency), exit_code);
  return 0;
}
