// Checks the engine command line against the engine's own reading of it
// (engine/command_line/reading.h), for generated launcher command lines: program
// names quoted or not, quotes, backslash runs, spaces, tabs and other control
// units, empty quotes, bare /LOG arguments, non-ASCII, lone surrogates, and
// some lines close to the length limit. For each line, the line the launcher
// builds must read as
//   - the engine path, then the launcher's reading of the caller's line less
//     its bare /LOG arguments, then the two switches;
//   - and, for a line without a bare /LOG, exactly what the engine reads when
//     started with the caller's line itself, then the two switches.
// The first lines also go to a real child (this program started again with
// the built line, which regenerates what it was meant to get): its
// GetCommandLineW must be the built line unit for unit.
//
// argv_roundtrip [--lines N] [--children N] [--batch N] [--seed S]
//   --lines N      lines generated (default 10000)
//   --children N   the first N lines also go to a child (default 1000)
//   --batch N      children running at the same time, 1 to 64 (default 32)
//   --seed S       seed of the generator (default 20240601)
//
// Prints each mismatch with the units in hex and a summary; exits 0 when
// everything matched, 1 on a mismatch, 2 on a usage or system error.

#include <windows.h>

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
#include "engine/command_line/arguments.h"
#include "engine/command_line/building.h"
#include "engine/command_line/reading.h"
#include "launcher/command_line.h"

namespace {

using velmo::OsString;
using velmo::OsStringView;
using velmo::UniqueHandle;

// The index of the line a child was started for.
constexpr wchar_t kCaseVariable[] = L"VELMO_ARGV_ROUNDTRIP_CASE";
constexpr wchar_t kSeedVariable[] = L"VELMO_ARGV_ROUNDTRIP_SEED";
constexpr std::size_t kMaxCommandLine = 32767;  // units, the zero included
constexpr int kMismatch = 1;
constexpr int kError = 2;

struct Case {
  OsString engine_path;
  OsString default_log;
  OsString caller_line;
};

// Each line comes from its own seed, so a child can make it alone.
Case generate_case(std::uint64_t seed, std::uint64_t index) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + index);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  static const std::array<OsString, 6> users = {u"user", u"a b", u"张三", u"x\xD800y", u"O'Brien",
                                                u"tab\there"};
  static const std::array<OsString, 4> roots = {
      u"C:\\Users\\", u"\\\\?\\C:\\Users\\", u"\\\\server\\share\\Users\\", u"D:\\"};
  Case c;
  const OsString user_folder = roots[below(roots.size())] + users[below(users.size())];
  c.engine_path = user_folder + u"\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\" +
                  velmo::to_os_string(std::to_string(random() % 100000)) +
                  u"\\VelmoOffice-1.2.7-win-x86_64-parvik.exe";
  c.default_log = user_folder + u"\\AppData\\Local\\VelmoOffice\\logs\\setup-1-2.log";

  // Program names that both the launcher and the engine end at the blank.
  static const std::array<OsString, 4> programs = {
      u"VelmoOffice-Setup.exe", u"\"C:\\Program Files\\Velmo\\VelmoOffice-Setup.exe\"",
      u"C:\\a\"b c\"d\\setup.exe", u"\"\\\\?\\D:\\x\\setup.exe\""};
  static const std::array<OsString, 3> after_program = {u" ", u"\t ", u"   "};
  static const std::array<OsString, 40> pieces = {
      u"\"",    u"\"\"",   u"\\",     u"\\\\",   u"\\\\\\", u"\\\"",     u" ",      u"  ",
      u"\t",    u"\v",     u"\x01",   u"\x1F",   u"\r\n",   u"\f",       u"a",      u"/S",
      u" /LOG ", u"\t/log", u"\"/Log\"", u"/LOG=", u"/LOG=\"C:\\my logs\\x.log\"", u"/VERYSILENT",
      u"/DIR=\"C:\\Program Files\\Velmo\\\"", u"C:\\dir\\", u"x.log", u"日志", u"é", u"\xD800",
      u"\xDC00", u"\xDBFF", u"\xD83D\xDE00", u"=", u"*",    u"%TEMP%",  u"^&|<>", u"'",
      u"\u3000", u"\u00A0", u"\x7F",  u"/RESTARTEXITCODE=0"};
  c.caller_line = programs[below(programs.size())];
  if (below(8) == 0) return c;  // the program name alone
  c.caller_line += after_program[below(after_program.size())];
  auto add_piece = [&] {
    if (below(16) == 0) {
      c.caller_line.push_back(static_cast<char16_t>(1 + below(0xFFFF)));  // any unit but zero
    } else {
      c.caller_line += pieces[below(pieces.size())];
    }
  };
  // Every 64th line is long, up to 30,000 units: the engine path and the
  // switches still fit into a command line.
  if (index % 64 == 63) {
    const std::size_t length = 28000 + below(2000);
    while (c.caller_line.size() < length) add_piece();
    c.caller_line.resize(length);
  } else {
    for (std::size_t k = below(14); k > 0; --k) add_piece();
  }
  return c;
}

struct Expected {
  OsString line;                    // without its zero unit
  std::vector<OsString> reading;    // the engine path, then the parameters
  bool has_bare_log = false;
  bool closes_quoting = false;      // the caller's text left the engine's quoting open
  std::vector<OsString> direct;     // from the caller's line itself, then the switches
};

std::vector<OsString> whole(const velmo::EngineReading& reading) {
  std::vector<OsString> list{reading.program};
  list.insert(list.end(), reading.parameters.begin(), reading.parameters.end());
  return list;
}

Expected expected_for(const Case& c) {
  const velmo::LauncherReading launcher = velmo::read_launcher_command_line(c.caller_line);
  OsString log_path = c.default_log;
  const velmo::EngineArguments arguments = velmo::build_engine_arguments(launcher.arguments, log_path);
  Expected e;
  e.line = velmo::build_engine_command_line(c.engine_path, c.caller_line, launcher.ranges, arguments);
  e.line.pop_back();

  e.reading = {c.engine_path};
  for (std::size_t k = 0; k < launcher.arguments.size(); ++k) {
    if (arguments.passed_on[k]) {
      e.reading.push_back(launcher.arguments[k]);
    } else {
      e.has_bare_log = true;
    }
  }
  e.reading.insert(e.reading.end(), arguments.switches.begin(), arguments.switches.end());
  if (!launcher.ranges.empty()) {
    e.closes_quoting = velmo::leaves_engine_quoting_open(OsStringView(c.caller_line).substr(launcher.ranges[0].begin));
  }
  e.direct = {c.engine_path};
  const velmo::EngineReading direct = velmo::read_engine_command_line(c.caller_line);
  e.direct.insert(e.direct.end(), direct.parameters.begin(), direct.parameters.end());
  e.direct.insert(e.direct.end(), arguments.switches.begin(), arguments.switches.end());
  return e;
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

void print_line(const char* label, const OsString& line) {
  if (line.size() <= 2048) {
    std::printf("  %s: %s\n", label, hex(line).c_str());
  } else {
    std::printf("  %s: %zu units\n", label, line.size());
  }
}

// Only the elements that differ, so that a long line stays readable.
void print_mismatch(const char* what, std::uint64_t index, const Case& c, const OsString& line,
                    const std::vector<OsString>& expected, const std::vector<OsString>& got) {
  std::printf("MISMATCH %s, line %llu: %zu elements expected, %zu got\n", what,
              static_cast<unsigned long long>(index), expected.size(), got.size());
  print_line("caller's line", c.caller_line);
  print_line("built line", line);
  for (std::size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    if (i < expected.size() && i < got.size() && expected[i] == got[i]) continue;
    std::printf("  [%zu] expected: %s\n", i, i < expected.size() ? hex(expected[i]).c_str() : "(none)");
    std::printf("  [%zu]      got: %s\n", i, i < got.size() ? hex(got[i]).c_str() : "(none)");
  }
  std::fflush(stdout);
}

bool parse_number(const wchar_t* text, std::uint64_t& value) {
  wchar_t* end = nullptr;
  value = std::wcstoull(text, &end, 10);
  return end != text && *end == L'\0';
}

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[64];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 64);
  return length > 0 && length < 64 ? std::wstring(buffer, length) : std::wstring();
}

// Child mode: the command line as this process got it, against the plan.
int run_child(const std::wstring& index_text) {
  std::uint64_t seed, index;
  if (!parse_number(variable(kSeedVariable).c_str(), seed) || !parse_number(index_text.c_str(), index)) {
    return kError;
  }
  const Case c = generate_case(seed, index);
  const Expected e = expected_for(c);
  const OsString got(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  if (got == e.line) return 0;
  std::printf("MISMATCH GetCommandLineW, line %llu\n", static_cast<unsigned long long>(index));
  print_line("expected", e.line);
  print_line("got", got);
  std::fflush(stdout);
  return kMismatch;
}

struct Child {
  std::uint64_t index;
  UniqueHandle process;
};

class Children {
 public:
  Children(std::wstring self, std::size_t batch) : self_(std::move(self)), batch_(batch) {}

  bool start(std::uint64_t index, OsString line) {
    if (running_.size() == batch_ && !reap_one()) return false;
    if (!SetEnvironmentVariableW(kCaseVariable, std::to_wstring(index).c_str())) return false;
    line.push_back(u'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self_.c_str(), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
      std::printf("cannot start the child for line %llu (%zu units): error %lu\n",
                  static_cast<unsigned long long>(index), line.size(), GetLastError());
      return false;
    }
    CloseHandle(info.hThread);
    running_.push_back({index, UniqueHandle(info.hProcess)});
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
      std::printf("the child for line %llu ended with %lu\n", static_cast<unsigned long long>(child.index),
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
  const std::wstring child_index = variable(kCaseVariable);
  if (!child_index.empty()) return run_child(child_index);

  std::uint64_t lines = 10000, children = 1000, batch = 32, seed = 20240601;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    std::uint64_t* target = nullptr;
    if (std::wcscmp(argv[i], L"--lines") == 0) target = &lines;
    if (std::wcscmp(argv[i], L"--children") == 0) target = &children;
    if (std::wcscmp(argv[i], L"--batch") == 0) target = &batch;
    if (std::wcscmp(argv[i], L"--seed") == 0) target = &seed;
    if (target == nullptr || !parse_number(argv[i + 1], *target)) break;
  }
  if (i != argc || lines == 0 || batch == 0 || batch > MAXIMUM_WAIT_OBJECTS) {
    std::printf("usage: argv_roundtrip [--lines N] [--children N] [--batch 1-64] [--seed S]\n");
    return kError;
  }
  children = std::min(children, lines);
  const std::wstring self = own_path();
  if (self.empty() || !SetEnvironmentVariableW(kSeedVariable, std::to_wstring(seed).c_str())) {
    return kError;
  }

  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  std::uint64_t mismatches = 0, with_bare_log = 0, closed = 0, direct_checked = 0, longest = 0;
  for (std::uint64_t k = 0; k < lines; ++k) {
    const Case c = generate_case(seed, k);
    const Expected e = expected_for(c);
    longest = std::max<std::uint64_t>(longest, e.line.size() + 1);
    if (e.line.size() + 1 > kMaxCommandLine) {
      std::printf("line %llu is %zu units long, more than a command line takes\n",
                  static_cast<unsigned long long>(k), e.line.size() + 1);
      return kError;
    }
    const std::vector<OsString> reading = whole(velmo::read_engine_command_line(e.line));
    if (reading != e.reading) {
      ++mismatches;
      print_mismatch("engine reading", k, c, e.line, e.reading, reading);
    }
    with_bare_log += e.has_bare_log;
    closed += e.closes_quoting;
    if (!e.has_bare_log) {
      ++direct_checked;
      if (reading != e.direct) {
        ++mismatches;
        print_mismatch("engine reading against the caller's line", k, c, e.line, e.direct, reading);
      }
    }
  }
  const double pure_seconds = seconds_since(start);

  QueryPerformanceCounter(&start);
  Children started(self, batch);
  for (std::uint64_t k = 0; k < children; ++k) {
    if (!started.start(k, expected_for(generate_case(seed, k)).line)) return kError;
  }
  if (!started.finish()) return kError;
  const double child_seconds = seconds_since(start);

  std::printf(
      "engine reading: %llu lines (%llu with a bare /LOG, %llu read against the caller's line itself, "
      "%llu leaving quoting open, longest %llu units), %llu mismatches, %.2f s\n"
      "children: %llu (%llu at a time), %llu mismatches, %llu failed, %.2f s\n",
      static_cast<unsigned long long>(lines), static_cast<unsigned long long>(with_bare_log),
      static_cast<unsigned long long>(direct_checked), static_cast<unsigned long long>(closed),
      static_cast<unsigned long long>(longest), static_cast<unsigned long long>(mismatches), pure_seconds,
      static_cast<unsigned long long>(started.started()), static_cast<unsigned long long>(batch),
      static_cast<unsigned long long>(started.mismatches()), static_cast<unsigned long long>(started.failures()),
      child_seconds);
  if (started.failures() > 0) return kError;
  return mismatches + started.mismatches() == 0 ? 0 : kMismatch;
}
