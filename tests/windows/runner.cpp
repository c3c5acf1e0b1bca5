// Starts a program and prints its full 32-bit exit code. A Linux shell that
// runs Wine sees only the low byte of it, so tests read it from here.
//
// runner [options] PROGRAM [ARGS...]
// runner --hold-desktop     joins Wine's desktop and stays until ended, so
//                          that the desktop never closes between two runs
//   --set NAME=VALUE       set a variable in the child's environment
//   --set-hex NAME=HEX     the same, the value given as UTF-16 units in hex
//   --unset NAME           remove a variable from the child's environment
//   --cmdline-hex HEX      the child's whole command line, 4 hex digits a unit
//   --cmdline-hex-file F   the same HEX read from the file F, for a line too
//                          long to pass in the runner's own
//   --no-std-handles       the child gets no standard handles at all
//   --inherit-file NAME=PATH  the child inherits a handle open on PATH (read,
//                          full sharing), its number in the variable NAME
//   --cwd DIR              the child's working directory
//   --count N              start N copies together, then wait for all
//   --timeout-ms N         end a child still running after N ms (code 0xDEAD)
//
// Under Wine the arguments arrive as UTF-16 converted from UTF-8 only when
// Wine runs in a UTF-8 locale (LC_ALL=C.UTF-8); --set-hex and --cmdline-hex
// carry what UTF-8 cannot, such as lone surrogates.
//
// Prints "exit=<code>" per child in start order, "timeout" before it when the
// child was ended. Exits 0, or 100 (usage), 101 (start), 102 (wait) with a
// message on stderr.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kUsageError = 100;
constexpr int kStartError = 101;
constexpr int kWaitError = 102;
constexpr DWORD kTimeoutExitCode = 0xDEAD;

// Owns a kernel handle; closing keeps the last error of the failed call.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE raw) : raw_(raw) {}
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr && raw_ != INVALID_HANDLE_VALUE; }

 private:
  void close() {
    if (*this) {
      DWORD saved = GetLastError();
      CloseHandle(raw_);
      SetLastError(saved);
    }
    raw_ = nullptr;
  }
  HANDLE raw_ = nullptr;
};

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void print_error(std::wstring_view what, std::optional<DWORD> os_error = std::nullopt) {
  std::string line = "runner: " + to_utf8(what);
  if (os_error) line += " (os error " + std::to_string(*os_error) + ")";
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::optional<std::wstring> units_from_hex(std::wstring_view hex) {
  if (hex.size() % 4 != 0) return std::nullopt;
  std::wstring units;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned unit = 0;
    for (wchar_t digit : hex.substr(i, 4)) {
      unit <<= 4;
      if (digit >= L'0' && digit <= L'9') unit |= unsigned(digit - L'0');
      else if (digit >= L'a' && digit <= L'f') unit |= unsigned(digit - L'a' + 10);
      else if (digit >= L'A' && digit <= L'F') unit |= unsigned(digit - L'A' + 10);
      else return std::nullopt;
    }
    units.push_back(static_cast<wchar_t>(unit));
  }
  return units;
}

std::optional<DWORD> parse_decimal(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t digit : text) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    value = value * 10 + unsigned(digit - L'0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<DWORD>(value);
}

// The usual rules the C runtime and CommandLineToArgvW both undo.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    if (unit == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += unit;
  }
  line.append(quote ? backslashes * 2 : backslashes, L'\\');
  if (quote) line += L'"';
}

// Environment entries keep their order; "=C:=C:\x" style names start with '='.
std::wstring_view entry_name(std::wstring_view entry) {
  size_t equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

std::vector<std::wstring> own_environment() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    std::wstring_view text(entry);
    entries.emplace_back(text);
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

struct EnvironmentEdit {
  std::wstring name;
  std::optional<std::wstring> value;  // empty: remove
};

std::wstring environment_block(const std::vector<EnvironmentEdit>& edits) {
  std::vector<std::wstring> entries = own_environment();
  for (const EnvironmentEdit& edit : edits) {
    std::erase_if(entries, [&](const std::wstring& entry) {
      return compare_names(entry_name(entry), edit.name) == CSTR_EQUAL;
    });
    if (edit.value) entries.push_back(edit.name + L"=" + *edit.value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

struct Options {
  std::vector<EnvironmentEdit> environment_edits;
  std::vector<Handle> inherited_files;  // open until the runner exits
  std::optional<std::wstring> command_line;
  bool no_std_handles = false;
  std::optional<std::wstring> working_directory;
  DWORD count = 1;
  std::optional<DWORD> timeout_ms;
  std::wstring program;
  std::vector<std::wstring> arguments;
};

std::optional<Options> parse_options(int argc, wchar_t** argv) {
  Options options;
  int index = 1;
  auto value_of = [&](std::wstring_view option) -> std::optional<std::wstring> {
    if (index + 1 >= argc) {
      print_error(std::wstring(option) + L" needs a value");
      return std::nullopt;
    }
    index += 2;
    return std::wstring(argv[index - 1]);
  };
  auto split_assignment = [](const std::wstring& text) -> std::optional<std::pair<std::wstring, std::wstring>> {
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) return std::nullopt;
    return std::pair{text.substr(0, equals), text.substr(equals + 1)};
  };

  while (index < argc) {
    std::wstring_view option = argv[index];
    if (option == L"--set" || option == L"--set-hex") {
      auto text = value_of(option);
      if (!text) return std::nullopt;
      auto assignment = split_assignment(*text);
      std::optional<std::wstring> value;
      if (assignment) {
        value = option == L"--set" ? std::optional(assignment->second) : units_from_hex(assignment->second);
      }
      if (!value) {
        print_error(std::wstring(option) + L" wants NAME=VALUE, got: " + *text);
        return std::nullopt;
      }
      options.environment_edits.push_back({assignment->first, *value});
    } else if (option == L"--unset") {
      auto name = value_of(option);
      if (!name) return std::nullopt;
      options.environment_edits.push_back({*name, std::nullopt});
    } else if (option == L"--cmdline-hex") {
      auto hex = value_of(option);
      if (!hex) return std::nullopt;
      options.command_line = units_from_hex(*hex);
      if (!options.command_line) {
        print_error(L"--cmdline-hex wants 4 hex digits per unit");
        return std::nullopt;
      }
    } else if (option == L"--cmdline-hex-file") {
      auto path = value_of(option);
      if (!path) return std::nullopt;
      std::FILE* file = _wfopen(path->c_str(), L"rb");
      std::wstring hex;
      if (file != nullptr) {
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) hex.push_back(static_cast<wchar_t>(c));
        std::fclose(file);
      }
      options.command_line = units_from_hex(hex);
      if (file == nullptr || !options.command_line) {
        print_error(L"--cmdline-hex-file wants a readable file of 4 hex digits per unit: " + *path);
        return std::nullopt;
      }
    } else if (option == L"--inherit-file") {
      auto text = value_of(option);
      if (!text) return std::nullopt;
      auto assignment = split_assignment(*text);
      if (!assignment) {
        print_error(L"--inherit-file wants NAME=PATH, got: " + *text);
        return std::nullopt;
      }
      SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
      Handle file(CreateFileW(assignment->second.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, OPEN_EXISTING,
                              0, nullptr));
      if (!file) {
        print_error(L"cannot open " + assignment->second, GetLastError());
        return std::nullopt;
      }
      const auto number = reinterpret_cast<std::uintptr_t>(file.get());
      options.environment_edits.push_back({assignment->first, std::to_wstring(number)});
      options.inherited_files.push_back(std::move(file));
    } else if (option == L"--no-std-handles") {
      options.no_std_handles = true;
      ++index;
    } else if (option == L"--cwd") {
      options.working_directory = value_of(option);
      if (!options.working_directory) return std::nullopt;
    } else if (option == L"--count" || option == L"--timeout-ms") {
      auto text = value_of(option);
      if (!text) return std::nullopt;
      auto number = parse_decimal(*text);
      if (!number || (option == L"--count" && (*number == 0 || *number > 64))) {
        print_error(std::wstring(option) + L" wants a number, got: " + *text);
        return std::nullopt;
      }
      if (option == L"--count") options.count = *number;
      else options.timeout_ms = *number;
    } else if (option.starts_with(L"--")) {
      print_error(L"unknown option " + std::wstring(option));
      return std::nullopt;
    } else {
      break;
    }
  }
  if (index >= argc) {
    print_error(L"usage: runner [options] PROGRAM [ARGS...]");
    return std::nullopt;
  }
  options.program = argv[index++];
  for (; index < argc; ++index) options.arguments.emplace_back(argv[index]);
  return options;
}

struct StartedChild {
  Handle process;
  Handle thread;
};

std::optional<StartedChild> start_suspended(const Options& options, std::wstring_view command_line,
                                            std::wstring& environment) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  BOOL inherit = TRUE;
  if (options.no_std_handles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    inherit = !options.inherited_files.empty();
  }
  std::wstring writable_line(command_line);  // CreateProcessW may write to it
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(
      options.program.c_str(), writable_line.data(), nullptr, nullptr, inherit,
      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
      options.working_directory ? options.working_directory->c_str() : nullptr, &startup, &started);
  if (!ok) {
    print_error(L"cannot start " + options.program, GetLastError());
    return std::nullopt;
  }
  return StartedChild{Handle(started.hProcess), Handle(started.hThread)};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--hold-desktop") {
    // Wine closes its desktop a moment after the last program on it ends; a
    // box shown just then fails at once. user32 is loaded here alone.
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    using GetDesktopWindowFunction = HWND(WINAPI*)();
    const auto get_desktop = user32 == nullptr ? nullptr
                                               : reinterpret_cast<GetDesktopWindowFunction>(
                                                     reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDesktopWindow")));
    if (get_desktop == nullptr || get_desktop() == nullptr) return kStartError;
    Sleep(INFINITE);
  }
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return kUsageError;

  std::wstring command_line;
  if (options->command_line) {
    command_line = *options->command_line;
  } else {
    command_line = L"\"" + options->program + L"\"";
    for (const std::wstring& argument : options->arguments) {
      command_line += L' ';
      append_quoted(command_line, argument);
    }
  }
  std::wstring environment = environment_block(options->environment_edits);

  // Created suspended and resumed together so that copies really race.
  std::vector<StartedChild> children;
  int result = 0;
  for (DWORD i = 0; i < options->count; ++i) {
    std::optional<StartedChild> child = start_suspended(*options, command_line, environment);
    if (!child) {
      result = kStartError;
      break;
    }
    children.push_back(std::move(*child));
  }
  for (StartedChild& child : children) ResumeThread(child.thread.get());

  ULONGLONG deadline = options->timeout_ms ? GetTickCount64() + *options->timeout_ms : 0;
  for (StartedChild& child : children) {
    DWORD wait_ms = INFINITE;
    if (options->timeout_ms) {
      ULONGLONG now = GetTickCount64();
      wait_ms = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD waited = WaitForSingleObject(child.process.get(), wait_ms);
    if (waited == WAIT_TIMEOUT) {
      TerminateProcess(child.process.get(), kTimeoutExitCode);
      waited = WaitForSingleObject(child.process.get(), INFINITE);
      std::fputs("timeout\n", stdout);
    }
    DWORD exit_code = 0;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(child.process.get(), &exit_code)) {
      print_error(L"cannot wait for the child", GetLastError());
      result = kWaitError;
      continue;
    }
    std::printf("exit=%lu\n", static_cast<unsigned long>(exit_code));
  }
  std::fflush(stdout);
  return result;
}
