// The start of an empty Windows program, the benchmark's share of the floor
// that no launcher can go below: a GUI program built with the launcher's
// toolchain and runtime (KERNEL32 and msvcrt imports, no USER32) that exits
// with 0 at once.
//
// Build: x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -mwindows -static -s
//        empty_program.cpp -o empty_program.exe

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { ExitProcess(0); }
