#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "common/path.h"
#include "common/relative_file.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/outcome/disk_prompt.h"
#include "engine/start/wait.h"

namespace velmo {
namespace {

// How often the log is read while the engine runs, and how long a prompt
// may stay before the engine's processes are ended: the engines take the
// answer within a second. Once the engine has logged its cancel it is left
// to its rollback however long that takes.
constexpr DWORD kPollMilliseconds = 100;
constexpr ULONGLONG kAnswerEveryMilliseconds = 500;
constexpr ULONGLONG kPromptGraceMilliseconds = 10000;
constexpr DWORD kLogChunkSize = 64 * 1024;

// The newly appended bytes of the engine log, through one handle.
class LogTail {
 public:
  LogTail(HANDLE held, OsString named, std::string own_engine_path)
      : held_(held), named_(std::move(named)), own_engine_path_(std::move(own_engine_path)) {}

  void read_into(DiskPromptScan& scan) {
    HANDLE file = held_;
    if (file == nullptr) {
      if (!opened_.valid()) open_named();
      file = opened_.get();
    }
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return;
    // Made anew (a caller's log that the engine replaced): read it again.
    if (static_cast<ULONGLONG>(size.QuadPart) < offset_) {
      offset_ = 0;
      scan = DiskPromptScan(own_engine_path_);
    }
    chunk_.resize(kLogChunkSize);
    while (static_cast<ULONGLONG>(size.QuadPart) > offset_ && !scan.cancel_taken()) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset_);
      at.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
      DWORD read = 0;
      if (!ReadFile(file, chunk_.data(), kLogChunkSize, &read, &at) || read == 0) return;
      offset_ += read;
      scan.feed(std::string_view(chunk_.data(), read));
    }
  }

 private:
  // As the log scan opens it: no oplock of the user's can stall the wait.
  void open_named() {
    Result<OsString> target = file_call_path(named_);
    if (!target) return;
    Result<UniqueHandle> file = open_path(*target, {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE});
    if (file) opened_ = std::move(*file);
  }

  HANDLE held_;
  OsString named_;
  std::string own_engine_path_;
  UniqueHandle opened_;
  ULONGLONG offset_ = 0;
  std::vector<char> chunk_;
};

// The few user32 calls that answering a prompt takes, loaded only then:
// imported, user32 would cost every run its start-up time.
class WindowCalls {
 public:
  WindowCalls() {
    module_ = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) return;
    load(enum_windows_, "EnumWindows");
    load(window_process_, "GetWindowThreadProcessId");
    load(is_visible_, "IsWindowVisible");
    load(is_enabled_, "IsWindowEnabled");
    load(class_name_, "GetClassNameW");
    load(post_message_, "PostMessageW");
  }
  WindowCalls(const WindowCalls&) = delete;
  WindowCalls& operator=(const WindowCalls&) = delete;
  ~WindowCalls() {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  bool loaded() const {
    return enum_windows_ && window_process_ && is_visible_ && is_enabled_ && class_name_ && post_message_;
  }

  // Answers every window of `processes` that waits for an answer: Yes to a
  // message box, Escape to any other.
  void answer(const std::vector<DWORD>& processes) {
    struct Walk {
      WindowCalls* calls;
      const std::vector<DWORD>* processes;
    } walk{this, &processes};
    enum_windows_(
        [](HWND window, LPARAM context) -> BOOL {
          auto& [calls, processes] = *reinterpret_cast<Walk*>(context);
          calls->answer_one(window, *processes);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
  }

 private:
  template <typename Function>
  void load(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  void answer_one(HWND window, const std::vector<DWORD>& processes) {
    DWORD process = 0;
    window_process_(window, &process);
    if (std::find(processes.begin(), processes.end(), process) == processes.end()) return;
    // A window behind a modal one is disabled: only the one in front is answered.
    if (!is_visible_(window) || !is_enabled_(window)) return;
    wchar_t name[16] = {};
    class_name_(window, name, static_cast<int>(std::size(name)));
    if (std::wstring_view(name) == L"#32770") {
      post_message_(window, WM_COMMAND, IDYES, 0);
    } else {
      post_message_(window, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      post_message_(window, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001));
    }
  }

  HMODULE module_ = nullptr;
  decltype(&EnumWindows) enum_windows_ = nullptr;
  decltype(&GetWindowThreadProcessId) window_process_ = nullptr;
  decltype(&IsWindowVisible) is_visible_ = nullptr;
  decltype(&IsWindowEnabled) is_enabled_ = nullptr;
  decltype(&GetClassNameW) class_name_ = nullptr;
  decltype(&PostMessageW) post_message_ = nullptr;
};

// The engine's processes: those in its job, or the one started.
std::vector<DWORD> engine_processes(const EngineProcess& engine) {
  std::vector<DWORD> ids;
  if (engine.job.valid()) {
    std::vector<std::uint8_t> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    while (true) {
      auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
      const BOOL queried = QueryInformationJobObject(engine.job.get(), JobObjectBasicProcessIdList, list,
                                                     static_cast<DWORD>(buffer.size()), nullptr);
      if (queried || GetLastError() != ERROR_MORE_DATA) {
        if (queried) {
          for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
          }
        }
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
  }
  if (ids.empty()) ids.push_back(GetProcessId(engine.process.get()));
  return ids;
}

void end_engine_processes(const EngineProcess& engine) {
  if (!engine.job.valid() || !TerminateJobObject(engine.job.get(), exit_code::kInstallFailure)) {
    TerminateProcess(engine.process.get(), exit_code::kInstallFailure);
  }
}

}  // namespace

Result<EngineEnd> wait_for_engine(const EngineProcess& engine, bool watch_prompts, OsStringView engine_path,
                                  OsStringView engine_log_path, OsStringView run_folder, const RunHandles& handles) {
  EngineEnd end;
  if (watch_prompts && (handles.engine_log.hold.valid() || !engine_log_path.empty())) {
    // The run's own log is new; a caller's may hold an earlier run's text.
    const bool own_log = handles.engine_log.hold.valid();
    const std::string own_engine = own_log ? std::string() : to_utf8_lossy(engine_path);
    LogTail log(handles.engine_log.hold.get(), own_log ? OsString() : resolve_path(engine_log_path, run_folder),
                own_engine);
    DiskPromptScan scan(own_engine);
    std::optional<WindowCalls> windows;
    ULONGLONG seen_at = 0;
    ULONGLONG answered_at = 0;
    while (true) {
      const DWORD waited = WaitForSingleObject(engine.process.get(), kPollMilliseconds);
      if (waited == WAIT_OBJECT_0) break;
      if (waited != WAIT_TIMEOUT) return last_error();
      if (end.disk_prompt && (end.disk_prompt->processes_ended || scan.cancel_taken())) continue;
      log.read_into(scan);
      if (!scan.slice() || scan.cancel_taken()) continue;
      if (!end.disk_prompt) {
        end.disk_prompt = DecidedByDiskPrompt{*scan.slice(), false};
        seen_at = GetTickCount64();
        windows.emplace();
      }
      const ULONGLONG now = GetTickCount64();
      if (now - seen_at >= kPromptGraceMilliseconds || !windows->loaded()) {
        end_engine_processes(engine);
        end.disk_prompt->processes_ended = true;
      } else if (prompt_answers_for_test() && (answered_at == 0 || now - answered_at >= kAnswerEveryMilliseconds)) {
        windows->answer(engine_processes(engine));
        answered_at = now;
      }
    }
  } else if (WaitForSingleObject(engine.process.get(), INFINITE) != WAIT_OBJECT_0) {
    return last_error();
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(engine.process.get(), &exit_code)) return last_error();
  end.exit_code = exit_code;
  return end;
}

}  // namespace velmo
