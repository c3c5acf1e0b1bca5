// Stand-in for the installer engine in end-to-end tests. It does what the
// launcher relies on the engine for, steered by STANDIN_* variables, and can
// report exactly what it received (code units, so lone surrogates survive).
// It reads its parameters as the engine does: outside quotes every unit up
// to U+0020 separates, quotes toggle and are dropped, backslashes are plain.
//
//   /LOG=<path>             log written there (last one wins), opened as the
//                           real engine opens it and held until exit
//   /RESTARTEXITCODE=<n>    exit code for "restart needed" on success
//   STANDIN_EXIT_CODE       exit code, decimal 0..4294967295 (default 0)
//   STANDIN_RESTART=1       report a needed restart
//   STANDIN_LOG_TEXT        text added to the log ("\n", "\r", "\\" escapes)
//   STANDIN_COMPANION_TEXT  text of "<log>.silent.log" (same escapes)
//   STANDIN_NO_SLICE_CHECK=1  run without its slice beside the program
//   STANDIN_REPORT          JSON report of what it received, written there
//   STANDIN_LEAVE_FILE      file created in the working directory
//   STANDIN_SPAWN_CHILD=<ms>  leave a copy of itself running that long
//   STANDIN_CHILD_HOLD=1    that copy holds "child-held.tmp" open meanwhile
//   STANDIN_SLEEP_MS        wait that long before exiting
//   STANDIN_PAUSE=<points>  pause points, comma-separated: "engine" (after
//                           the report, before exiting) and "child" (the
//                           copy left running, instead of its time): each
//                           creates "<point>.reached" in STANDIN_PAUSE_DIR,
//                           then waits for "<point>.go" there
//   STANDIN_CRASH=1         end with an access violation instead
//   STANDIN_PROBE_HANDLE=<n>  a handle number of the launcher's caller: the
//                           report says what file it is open on here, if any
//   STANDIN_TLS_TRACE       file created by a TLS callback, before the entry
//                           point and before anything else of the program runs
//
// Like the real engine, it looks for its slice under the name it was built
// with ("<STANDIN_BASE_NAME>-1.bin" beside the program), whatever its own
// file is called.
//
// Build: x86_64-w64-mingw32-g++-posix -std=c++20 -municode -mwindows -static
//        -O2 '-DSTANDIN_BASE_NAME=L"<base name>"' standin_engine.cpp
//        -o standin_engine.exe -lbcrypt

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The loader runs it as soon as the first thread is let run: a trace of
// whether the program ran at all, even when it is ended right after.
void NTAPI leave_tls_trace(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_PROCESS_ATTACH) return;
  wchar_t path[1024];
  const DWORD length = GetEnvironmentVariableW(L"STANDIN_TLS_TRACE", path, 1024);
  if (length == 0 || length >= 1024) return;
  HANDLE trace = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (trace != INVALID_HANDLE_VALUE) CloseHandle(trace);
}

}  // namespace

extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;  // mingw's TLS directory, kept by this reference
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK standin_tls_trace = leave_tls_trace;
}
const void* const standin_tls_directory = &_tls_used;

namespace {

// Exit code when the STANDIN_* settings themselves are wrong.
constexpr DWORD kMisconfigured = 0xBAD;
constexpr std::string_view kSliceSignature{"idskb32\x1A", 8};
constexpr const wchar_t* kHeldFileName = L"child-held.tmp";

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

// Absent and empty differ here: an empty STANDIN_LOG_TEXT still counts.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool flag_set(const wchar_t* name) { return environment_variable(name) == L"1"; }

std::optional<std::uint32_t> parse_decimal(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t digit : text) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    value = value * 10 + unsigned(digit - L'0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Environment variables cannot carry line breaks comfortably; tests escape them.
std::wstring unescape(std::wstring_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size()) {
      wchar_t next = text[i + 1];
      if (next == L'n' || next == L'r' || next == L'\\') {
        out += next == L'n' ? L'\n' : next == L'r' ? L'\r' : L'\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool starts_with_ascii_ignore_case(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t a = text[i], b = prefix[i];
    if (a >= L'a' && a <= L'z') a = wchar_t(a - 32);
    if (b >= L'a' && b <= L'z') b = wchar_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::wstring module_path() {
  std::wstring path(260, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring current_directory() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::wstring path(needed, L'\0');
  DWORD length = GetCurrentDirectoryW(needed, path.data());
  path.resize(length < needed ? length : 0);
  return path;
}

std::vector<std::wstring> environment_entries() {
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

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool write_file(const std::wstring& path, std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && write_all(file.get(), bytes);
}

// The log is opened as the real engine opens it (reading and writing,
// sharing reading only, over whatever is there) and kept open until exit.
Handle write_log(const std::wstring& path, std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file && !write_all(file.get(), bytes)) return Handle();
  return file;
}

struct Slice {
  std::wstring path;
  bool found = false;
  bool intact = false;
  std::uint64_t size = 0;
  std::string sha256_hex;  // only when a report asks for it
};

// Reads its own file back by name the way the real engine's second stage
// does: read access, read sharing only.
bool reopen_own_file(const std::wstring& program) {
  Handle file(CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  char first[2] = {};
  DWORD read = 0;
  return file && ReadFile(file.get(), first, sizeof(first), &read, nullptr) && read == 2 && first[0] == 'M' &&
         first[1] == 'Z';
}

// The slice is "<base name>-1.bin" in the folder of the program: an Inno
// Setup program has its output base name built in, so a renamed engine
// still looks for the slice it was made with.
std::wstring slice_path_for(const std::wstring& program) {
  const size_t name_start = program.find_last_of(L"\\/");
  const std::wstring folder = name_start == std::wstring::npos ? L"" : program.substr(0, name_start + 1);
  return folder + STANDIN_BASE_NAME L"-1.bin";
}

std::optional<std::string> sha256_of(HANDLE file) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<std::string> hex;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        ok = false;
        break;
      }
      if (read == 0) break;
      if (BCryptHashData(hash, buffer.data(), read, 0) != 0) {
        ok = false;
        break;
      }
    }
    std::array<unsigned char, 32> digest{};
    if (ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex.emplace();
      for (unsigned char byte : digest) {
        *hex += kDigits[byte >> 4];
        *hex += kDigits[byte & 15];
      }
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return hex;
}

Slice inspect_slice(const std::wstring& program, bool want_hash) {
  Slice slice;
  slice.path = slice_path_for(program);
  Handle file(CreateFileW(slice.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return slice;
  slice.found = true;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size)) slice.size = static_cast<std::uint64_t>(size.QuadPart);
  char header[8] = {};
  DWORD read = 0;
  if (ReadFile(file.get(), header, sizeof(header), &read, nullptr) && read == sizeof(header)) {
    slice.intact = std::string_view(header, sizeof(header)) == kSliceSignature;
  }
  if (want_hash) {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
      slice.sha256_hex = sha256_of(file.get()).value_or("");
    }
  }
  return slice;
}

class Json {
 public:
  void key(std::string_view name) {
    text_ += first_ ? "{\n  \"" : ",\n  \"";
    first_ = false;
    text_ += name;
    text_ += "\": ";
  }
  void units(std::wstring_view value) {
    text_ += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) text_ += ',';
      text_ += std::to_string(static_cast<unsigned>(value[i]));
    }
    text_ += ']';
  }
  template <typename List>
  void unit_lists(const List& values) {
    text_ += '[';
    bool first = true;
    for (const auto& value : values) {
      text_ += first ? "\n    " : ",\n    ";
      first = false;
      units(value);
    }
    text_ += first ? "]" : "\n  ]";
  }
  void raw(std::string_view value) { text_ += value; }
  void boolean(bool value) { text_ += value ? "true" : "false"; }
  void ascii_string(std::string_view value) {
    text_ += '"';
    text_ += value;
    text_ += '"';
  }
  std::string finish() { return text_ + "\n}\n"; }

 private:
  std::string text_;
  bool first_ = true;
};

struct Received {
  std::wstring command_line;
  std::vector<std::wstring> argv_engine;  // as the engine reads it, program name first
  std::vector<std::wstring> environment;
  std::wstring cwd;
  std::wstring module_path;
  std::optional<std::wstring> log_path;
  std::optional<std::uint32_t> restart_exit_code;
  std::array<bool, 3> std_handles{};  // input, output, error present
  std::optional<std::wstring> probe_handle_file;  // STANDIN_PROBE_HANDLE's file, when open here
};

std::string report_text(const Received& received, const Slice& slice, bool reopened, DWORD exit_code,
                        bool log_written) {
  Json json;
  json.key("command_line");
  json.units(received.command_line);
  json.key("argv_engine");
  json.unit_lists(received.argv_engine);
  json.key("environment");
  json.unit_lists(received.environment);
  json.key("cwd");
  json.units(received.cwd);
  json.key("module_path");
  json.units(received.module_path);
  json.key("slice_path");
  json.units(slice.path);
  json.key("slice_found");
  json.boolean(slice.found);
  json.key("slice_intact");
  json.boolean(slice.intact);
  json.key("slice_size");
  json.raw(std::to_string(slice.size));
  json.key("process_id");
  json.raw(std::to_string(GetCurrentProcessId()));
  json.key("module_reopened");
  json.boolean(reopened);
  json.key("slice_sha256");
  if (slice.found && !slice.sha256_hex.empty()) json.ascii_string(slice.sha256_hex);
  else json.raw("null");
  json.key("std_handles");
  json.raw("[");
  for (size_t i = 0; i < received.std_handles.size(); ++i) {
    if (i) json.raw(",");
    json.boolean(received.std_handles[i]);
  }
  json.raw("]");
  json.key("probe_handle_file");
  if (received.probe_handle_file) json.units(*received.probe_handle_file);
  else json.raw("null");
  json.key("log_path");
  if (received.log_path) json.units(*received.log_path);
  else json.raw("null");
  json.key("log_written");
  json.boolean(log_written);
  json.key("restart_exit_code");
  json.raw(received.restart_exit_code ? std::to_string(*received.restart_exit_code) : "null");
  json.key("exit_code");
  json.raw(std::to_string(exit_code));
  return json.finish();
}

// The engine's own reading of its command line, the program name first.
std::vector<std::wstring> engine_parameters(std::wstring_view line) {
  std::vector<std::wstring> parameters;
  size_t at = 0;
  do {
    std::wstring parameter;
    bool quoting = false;
    for (; at < line.size() && (quoting || line[at] > L' '); ++at) {
      if (line[at] == L'"') quoting = !quoting;
      else parameter += line[at];
    }
    parameters.push_back(parameter);
    while (at < line.size() && line[at] <= L' ') ++at;
  } while (at < line.size());
  return parameters;
}

Received gather() {
  Received received;
  received.command_line = GetCommandLineW();
  received.argv_engine = engine_parameters(received.command_line);
  received.environment = environment_entries();
  received.cwd = current_directory();
  received.module_path = module_path();
  const DWORD std_ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (size_t i = 0; i < 3; ++i) {
    HANDLE handle = GetStdHandle(std_ids[i]);
    received.std_handles[i] = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  if (auto number = environment_variable(L"STANDIN_PROBE_HANDLE")) {
    // An inherited handle keeps its number; a number that names nothing
    // here, or something other than a file, gives no path.
    std::wstring path(32768, L'\0');
    HANDLE probe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(number->c_str(), nullptr, 10)));
    DWORD length = GetFinalPathNameByHandleW(probe, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length > 0 && length < path.size()) received.probe_handle_file = path.substr(0, length);
  }
  for (size_t i = 1; i < received.argv_engine.size(); ++i) {
    std::wstring_view argument = received.argv_engine[i];
    if (starts_with_ascii_ignore_case(argument, L"/LOG=")) {
      received.log_path = std::wstring(argument.substr(5));
    } else if (starts_with_ascii_ignore_case(argument, L"/RESTARTEXITCODE=")) {
      received.restart_exit_code = parse_decimal(argument.substr(17));
    }
  }
  return received;
}

bool pause_requested(std::wstring_view point) {
  const std::wstring points = L"," + environment_variable(L"STANDIN_PAUSE").value_or(L"") + L",";
  return points.find(L"," + std::wstring(point) + L",") != std::wstring::npos;
}

// Announces the point with "<dir>\<point>.reached" and waits for
// "<dir>\<point>.go", at most `limit_ms` (INFINITE: no limit), so that a
// test acts while the engine runs without guessing how long that takes.
void pause_at(std::wstring_view point, DWORD limit_ms = INFINITE) {
  const std::wstring base = environment_variable(L"STANDIN_PAUSE_DIR").value_or(L".") + L"\\" + std::wstring(point);
  Handle(CreateFileW((base + L".reached").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::wstring go = base + L".go";
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (limit_ms != INFINITE && GetTickCount64() >= deadline) return;
    Sleep(10);
  }
}

// The copy left running: it outlives the engine, maybe holding a file in the
// run folder, the way a helper the real engine starts can.
int run_as_child() {
  DWORD sleep_ms = parse_decimal(environment_variable(L"STANDIN_SPAWN_CHILD").value_or(L"0")).value_or(0);
  // With the "child" pause point its time is only the limit of the wait.
  auto wait = [&] {
    if (pause_requested(L"child")) pause_at(L"child", sleep_ms);
    else Sleep(sleep_ms);
  };
  if (!flag_set(L"STANDIN_CHILD_HOLD")) {
    wait();
    return 0;
  }
  {
    Handle held(CreateFileW(kHeldFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) return 1;
    DWORD written = 0;
    WriteFile(held.get(), "held", 4, &written, nullptr);
    wait();
  }
  DeleteFileW(kHeldFileName);
  return 0;
}

bool spawn_child(const std::wstring& program, bool hold) {
  SetEnvironmentVariableW(L"STANDIN_CHILD", L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;  // nothing of ours stays open in it
  std::wstring command_line = L"\"" + program + L"\"";
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &started);
  SetEnvironmentVariableW(L"STANDIN_CHILD", nullptr);
  if (!ok) return false;
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // Exit only once the child holds its file or waits at its pause point,
  // or the test would race it.
  std::wstring ready;
  if (pause_requested(L"child")) {
    ready = environment_variable(L"STANDIN_PAUSE_DIR").value_or(L".") + L"\\child.reached";
  } else if (hold) {
    ready = kHeldFileName;
  } else {
    return true;
  }
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    if (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) return false;
  }
  return false;
}

[[noreturn]] void crash() {
  // No error box, no debugger: the process just ends with the exception code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
  volatile int* volatile target = nullptr;  // volatile twice, or the store is dropped
  *target = 1;
  ExitProcess(kMisconfigured);
}

}  // namespace

int wmain(int, wchar_t**) {
  if (flag_set(L"STANDIN_CHILD")) return run_as_child();

  Received received = gather();
  std::optional<std::wstring> report_path = environment_variable(L"STANDIN_REPORT");
  Slice slice = inspect_slice(received.module_path, report_path.has_value());
  const bool reopened = reopen_own_file(received.module_path);
  bool check_slice = !flag_set(L"STANDIN_NO_SLICE_CHECK");

  std::vector<std::string> problems;
  DWORD exit_code = 0;
  if (auto text = environment_variable(L"STANDIN_EXIT_CODE")) {
    if (auto code = parse_decimal(*text)) exit_code = *code;
    else problems.push_back("Stand-in misconfigured: STANDIN_EXIT_CODE=" + to_utf8(*text));
  }
  DWORD sleep_ms = 0;
  if (auto text = environment_variable(L"STANDIN_SLEEP_MS")) {
    if (auto ms = parse_decimal(*text)) sleep_ms = *ms;
    else problems.push_back("Stand-in misconfigured: STANDIN_SLEEP_MS=" + to_utf8(*text));
  }
  if (exit_code == 0 && flag_set(L"STANDIN_RESTART")) {
    // Without /RESTARTEXITCODE the real engine offers the restart itself and exits 0.
    exit_code = received.restart_exit_code.value_or(0);
  }

  std::string log = "Log opened.\r\nSetup version: stand-in\r\nCommand line: " +
                    to_utf8(received.command_line) + "\r\n";
  bool slice_ok = !check_slice || (slice.found && slice.intact);
  if (!slice_ok) {
    log += "Slice missing or damaged: " + to_utf8(slice.path) + "\r\n";
    exit_code = 1;
  } else if (auto text = environment_variable(L"STANDIN_LOG_TEXT")) {
    log += to_utf8(unescape(*text));
    if (!log.ends_with('\n')) log += "\r\n";
  }
  for (const std::string& problem : problems) log += problem + "\r\n";
  if (!problems.empty()) exit_code = kMisconfigured;
  log += "Log closed.\r\n";

  Handle log_file;
  if (received.log_path) {
    log_file = write_log(*received.log_path, log);
    if (auto text = environment_variable(L"STANDIN_COMPANION_TEXT")) {
      write_file(*received.log_path + L".silent.log", to_utf8(unescape(*text)));
    }
  }

  if (auto name = environment_variable(L"STANDIN_LEAVE_FILE")) {
    write_file(*name, "left by the stand-in engine\r\n");
  }
  if (auto text = environment_variable(L"STANDIN_SPAWN_CHILD")) {
    if (!parse_decimal(*text) || !spawn_child(received.module_path, flag_set(L"STANDIN_CHILD_HOLD"))) {
      exit_code = kMisconfigured;
    }
  }
  const bool log_written = static_cast<bool>(log_file);
  if (report_path) write_file(*report_path, report_text(received, slice, reopened, exit_code, log_written));

  if (pause_requested(L"engine")) pause_at(L"engine");
  Sleep(sleep_ms);
  if (flag_set(L"STANDIN_CRASH")) crash();
  return static_cast<int>(exit_code);
}
