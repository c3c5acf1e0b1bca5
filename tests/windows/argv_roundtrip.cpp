// Checks the engine command line against Windows' own parsers: for generated
// argument lists (quotes, backslash runs, blanks, empty arguments,
// non-ASCII, lone surrogates) the line from build_engine_command_line must
// come back as exactly the engine path and the list from
//   (a) CommandLineToArgvW, in this process, for every list;
//   (b) the C runtime's argv of a real child (this program started again,
//       which regenerates what it was meant to get and compares its argv):
//       - one child per list for the first lists, each with its own line;
//       - every list through packs: the arguments of consecutive lists
//         joined into one line of up to 32,767 units, one child per pack.
//       Each argument is quoted on its own and read back from outside
//       quoting, so a pack checks every argument's quoting the way its own
//       line would; the lines of their own cover the line's end.
// Under Wine a child costs about 15 ms, so one child per list for all of
// them would take minutes; the packs take a second or two.
//
// argv_roundtrip [--lists N] [--children N] [--batch N] [--seed S]
//   --lists N      lists generated (default 10000)
//   --children N   the first N lists also get a child of their own (default 1000)
//   --batch N      children running at the same time, 1 to 64 (default 32)
//   --seed S       seed of the generator (default 20240601)
//
// Prints each mismatch with the units in hex and a summary; exits 0 when
// everything matched, 1 on a mismatch, 2 on a usage or system error.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "common/os_string.h"
#include "common/unique_handle.h"
#include "engine/engine_command_line.h"

// Arguments reach wmain as the runtime split them, with no wildcard
// expansion, like a program built with Microsoft's compiler by default.
extern "C" {
int _dowildcard = 0;
}

namespace {

using velmo::OsString;
using velmo::UniqueHandle;

// "FIRST-LAST" in a child: it was started with the path of list FIRST and
// the arguments of lists FIRST to LAST.
constexpr wchar_t kRangeVariable[] = L"VELMO_ARGV_ROUNDTRIP_RANGE";
constexpr wchar_t kSeedVariable[] = L"VELMO_ARGV_ROUNDTRIP_SEED";
constexpr std::size_t kMaxCommandLine = 32767;  // units, the zero included
constexpr int kMismatch = 1;
constexpr int kError = 2;

struct Case {
  OsString engine_path;
  std::vector<OsString> arguments;
};

// Each list comes from its own seed, so a child can make any of them alone.
Case generate_case(std::uint64_t seed, std::uint64_t index) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + index);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  static const std::array<OsString, 6> users = {u"user", u"a b", u"张三", u"x\xD800y", u"O'Brien",
                                                u"tab\there"};
  static const std::array<OsString, 4> roots = {
      u"C:\\Users\\", u"\\\\?\\C:\\Users\\", u"\\\\server\\share\\Users\\", u"D:\\"};
  Case c;
  c.engine_path = roots[below(roots.size())] + users[below(users.size())] +
                  u"\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\" +
                  velmo::to_os_string(std::to_string(random() % 100000)) +
                  u"\\VelmoOffice-1.2.7-win-x86_64-parvik.exe";

  static const std::array<OsString, 28> pieces = {
      u"\"",   u"\"\"",  u"\\",       u"\\\\",  u"\\\\\\", u"\\\"",   u" ",      u"  ",
      u"\t",   u"a",     u"/LOG=",    u"/S",    u"C:\\dir\\", u"x.log", u"日志",   u"é",
      u"\xD800", u"\xDC00", u"\xDBFF", u"\xD83D\xDE00", u"=", u"*",   u"?",      u"%TEMP%",
      u"^&|<>", u"'",    u"\u3000",   u"\u00A0"};
  c.arguments.resize(below(9));
  for (OsString& argument : c.arguments) {
    for (std::size_t k = below(9); k > 0; --k) {
      if (below(16) == 0) {
        argument.push_back(static_cast<char16_t>(1 + below(0xFFFF)));  // any unit but zero
      } else {
        argument += pieces[below(pieces.size())];
      }
    }
  }
  return c;
}

// The path of list `first` and the arguments of lists `first` to `last`.
std::vector<OsString> expected_argv(std::uint64_t seed, std::uint64_t first, std::uint64_t last) {
  std::vector<OsString> argv{generate_case(seed, first).engine_path};
  for (std::uint64_t i = first; i <= last; ++i) {
    const Case c = generate_case(seed, i);
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  }
  return argv;
}

// The engine command line for that argv, without its zero unit.
OsString line_for(const std::vector<OsString>& argv) {
  OsString line = velmo::build_engine_command_line(
      argv.front(), std::vector<OsString>(argv.begin() + 1, argv.end()));
  line.pop_back();
  return line;
}

std::string hex(const OsString& units) {
  std::string out;
  char buffer[8];
  for (char16_t u : units) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string range_text(std::uint64_t first, std::uint64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

// Only the arguments that differ, so that a long pack stays readable.
void print_mismatch(const char* parser, const std::string& lists, const OsString& line,
                    const std::vector<OsString>& expected, const std::vector<OsString>& got) {
  std::printf("MISMATCH %s, lists %s: %zu arguments expected, %zu got\n", parser, lists.c_str(),
              expected.size(), got.size());
  if (line.size() <= 2048) {
    std::printf("  line: %s\n", hex(line).c_str());
  } else {
    std::printf("  line: %zu units, the lists' own lines are checked on their own\n", line.size());
  }
  for (std::size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    if (i < expected.size() && i < got.size() && expected[i] == got[i]) continue;
    std::printf("  argv[%zu] expected: %s\n", i, i < expected.size() ? hex(expected[i]).c_str() : "(none)");
    std::printf("  argv[%zu]      got: %s\n", i, i < got.size() ? hex(got[i]).c_str() : "(none)");
  }
  std::fflush(stdout);
}

std::vector<OsString> to_list(int argc, wchar_t** argv) {
  std::vector<OsString> list;
  for (int i = 0; i < argc; ++i) list.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return list;
}

std::vector<OsString> shell_split(const OsString& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &argc);
  if (argv == nullptr) return {};
  std::vector<OsString> list = to_list(argc, argv);
  LocalFree(argv);
  return list;
}

bool parse_number(const wchar_t* text, std::uint64_t& value, wchar_t end_at = L'\0',
                  const wchar_t** rest = nullptr) {
  wchar_t* end = nullptr;
  value = std::wcstoull(text, &end, 10);
  if (end == text || *end != end_at) return false;
  if (rest != nullptr) *rest = end + 1;
  return true;
}

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[64];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 64);
  return length > 0 && length < 64 ? std::wstring(buffer, length) : std::wstring();
}

// Child mode: compares the runtime's argv with what the parent meant.
int run_child(const std::wstring& range, int argc, wchar_t** argv) {
  std::uint64_t seed, first, last;
  const wchar_t* rest = nullptr;
  if (!parse_number(variable(kSeedVariable).c_str(), seed) ||
      !parse_number(range.c_str(), first, L'-', &rest) || !parse_number(rest, last) || last < first) {
    return kError;
  }
  const std::vector<OsString> expected = expected_argv(seed, first, last);
  const std::vector<OsString> got = to_list(argc, argv);
  if (got == expected) return 0;
  print_mismatch("runtime argv", range_text(first, last),
                 OsString(reinterpret_cast<const char16_t*>(GetCommandLineW())), expected, got);
  return kMismatch;
}

struct Child {
  std::uint64_t first, last;
  UniqueHandle process;
};

class Children {
 public:
  Children(std::wstring self, std::size_t batch) : self_(std::move(self)), batch_(batch) {}

  bool start(std::uint64_t seed, std::uint64_t first, std::uint64_t last) {
    if (running_.size() == batch_ && !reap_one()) return false;
    const std::string range = range_text(first, last);
    if (!SetEnvironmentVariableW(kRangeVariable, std::wstring(range.begin(), range.end()).c_str())) {
      return false;
    }
    OsString line = line_for(expected_argv(seed, first, last));
    line.push_back(u'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self_.c_str(), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &startup, &info)) {
      std::printf("cannot start the child for lists %s (%zu units): error %lu\n", range.c_str(),
                  line.size(), GetLastError());
      return false;
    }
    CloseHandle(info.hThread);
    running_.push_back({first, last, UniqueHandle(info.hProcess)});
    ++started_;
    return true;
  }

  bool finish() {
    while (!running_.empty()) {
      if (!reap_one()) return false;
    }
    return true;
  }

  std::uint64_t started() const { return started_; }
  std::uint64_t mismatches() const { return mismatches_; }
  std::uint64_t failures() const { return failures_; }

 private:
  bool reap_one() {
    std::vector<HANDLE> handles;
    for (const Child& child : running_) handles.push_back(child.process.get());
    const DWORD done =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (done >= WAIT_OBJECT_0 + handles.size()) return false;
    const Child& child = running_[done - WAIT_OBJECT_0];
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.get(), &code)) return false;
    if (code == kMismatch) {
      ++mismatches_;
    } else if (code != 0) {
      ++failures_;
      std::printf("the child for lists %s ended with %lu\n", range_text(child.first, child.last).c_str(),
                  code);
    }
    running_.erase(running_.begin() + (done - WAIT_OBJECT_0));
    return true;
  }

  std::wstring self_;
  std::size_t batch_;
  std::vector<Child> running_;
  std::uint64_t started_ = 0, mismatches_ = 0, failures_ = 0;
};

double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring range = variable(kRangeVariable);
  if (!range.empty()) return run_child(range, argc, argv);

  std::uint64_t lists = 10000, children = 1000, batch = 32, seed = 20240601;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    std::uint64_t* target = nullptr;
    if (std::wcscmp(argv[i], L"--lists") == 0) target = &lists;
    if (std::wcscmp(argv[i], L"--children") == 0) target = &children;
    if (std::wcscmp(argv[i], L"--batch") == 0) target = &batch;
    if (std::wcscmp(argv[i], L"--seed") == 0) target = &seed;
    if (target == nullptr || !parse_number(argv[i + 1], *target)) break;
  }
  if (i != argc || lists == 0 || batch == 0 || batch > MAXIMUM_WAIT_OBJECTS) {
    std::printf("usage: argv_roundtrip [--lists N] [--children N] [--batch 1-64] [--seed S]\n");
    return kError;
  }
  children = std::min(children, lists);
  const std::wstring self = own_path();
  if (self.empty() || !SetEnvironmentVariableW(kSeedVariable, std::to_wstring(seed).c_str())) {
    return kError;
  }

  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  std::uint64_t shell_mismatches = 0;
  auto shell_check = [&](std::uint64_t first, std::uint64_t last) {
    const std::vector<OsString> expected = expected_argv(seed, first, last);
    const OsString line = line_for(expected);
    const std::vector<OsString> got = shell_split(line);
    if (got == expected) return;
    ++shell_mismatches;
    print_mismatch("CommandLineToArgvW", range_text(first, last), line, expected, got);
  };
  for (std::uint64_t k = 0; k < lists; ++k) shell_check(k, k);
  const double shell_seconds = seconds_since(start);

  QueryPerformanceCounter(&start);
  Children single(self, batch);
  for (std::uint64_t k = 0; k < children; ++k) {
    if (!single.start(seed, k, k)) return kError;
  }
  if (!single.finish()) return kError;
  const double single_seconds = seconds_since(start);

  // Packs: consecutive lists while their line stays within the limit.
  QueryPerformanceCounter(&start);
  Children packs(self, batch);
  std::uint64_t longest = 0;
  for (std::uint64_t first = 0; first < lists;) {
    std::size_t units = line_for(expected_argv(seed, first, first)).size() + 1;
    std::uint64_t last = first;
    while (last + 1 < lists) {
      // Each further list adds its arguments' quoted forms, each after a blank.
      const Case next = generate_case(seed, last + 1);
      const std::size_t more = velmo::build_engine_command_line(u"", next.arguments).size() - 3;
      if (units + more > kMaxCommandLine) break;
      units += more;
      ++last;
    }
    longest = std::max<std::uint64_t>(longest, units);
    shell_check(first, last);
    if (!packs.start(seed, first, last)) return kError;
    first = last + 1;
  }
  if (!packs.finish()) return kError;
  const double pack_seconds = seconds_since(start);

  std::printf(
      "CommandLineToArgvW: %llu lists, %llu packed lines, %llu mismatches, %.2f s\n"
      "runtime argv, one list a child: %llu children (%llu at a time), %llu mismatches, %llu failed, %.2f s\n"
      "runtime argv, packed: %llu lists in %llu children (longest line %llu units), %llu mismatches, "
      "%llu failed, %.2f s\n",
      static_cast<unsigned long long>(lists), static_cast<unsigned long long>(packs.started()),
      static_cast<unsigned long long>(shell_mismatches), shell_seconds,
      static_cast<unsigned long long>(single.started()), static_cast<unsigned long long>(batch),
      static_cast<unsigned long long>(single.mismatches()),
      static_cast<unsigned long long>(single.failures()), single_seconds,
      static_cast<unsigned long long>(lists), static_cast<unsigned long long>(packs.started()),
      static_cast<unsigned long long>(longest), static_cast<unsigned long long>(packs.mismatches()),
      static_cast<unsigned long long>(packs.failures()), pack_seconds);
  if (single.failures() + packs.failures() > 0) return kError;
  return shell_mismatches + single.mismatches() + packs.mismatches() == 0 ? 0 : kMismatch;
}
