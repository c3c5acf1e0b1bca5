#include <windows.h>
#include <winternl.h>

#include <optional>
#include <string>
#include <vector>

#include "common/buffer_fill.h"
#include "common/exit_codes.h"
#include "common/path.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/start/wait.h"
#include "engine/watch/boxes.h"
#include "engine/watch/window_calls.h"

namespace velmo {
namespace {

// How often the watch looks, and after how long a run it begins: a box is
// answered once it has shown for a second anyway, and an engine that is
// done sooner never costs the run user32 (engine/watch/window_calls.h).
constexpr DWORD kLookMilliseconds = 250;
constexpr ULONGLONG kWatchAfterMilliseconds = 500;

// The ids of the processes in the engine's job, or none without one.
std::vector<DWORD> job_processes(HANDLE job) {
  std::vector<DWORD> ids;
  if (job == nullptr) return ids;
  constexpr std::size_t kFirstSize = sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR);
  const Result<std::vector<std::uint8_t>> buffer =
      fill_growing<std::uint8_t>(kFirstSize, [&](std::uint8_t* data, std::size_t size) -> FillStep {
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, data, static_cast<DWORD>(size), nullptr)) {
          return Filled{size};
        }
        if (GetLastError() != ERROR_MORE_DATA) return last_error();
        return TooSmall{};
      });
  if (!buffer) return ids;
  const auto* list = reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer->data());
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
  return ids;
}

struct GroupProcess {
  DWORD id = 0;
  UniqueHandle handle;
};

// The processes of the job that still run, each held so that its id stays its own.
std::vector<GroupProcess> running_group(const EngineProcess& engine) {
  std::vector<GroupProcess> running;
  for (const DWORD id : job_processes(engine.job.get())) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
    if (process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      running.push_back({id, std::move(process)});
    }
  }
  return running;
}

bool runs_from(HANDLE process, OsStringView folder) {
  const Result<std::vector<wchar_t>> image =
      fill_growing<wchar_t>(MAX_PATH, [&](wchar_t* data, std::size_t size) -> FillStep {
        DWORD length = static_cast<DWORD>(size);
        if (QueryFullProcessImageNameW(process, 0, data, &length)) return Filled{length};
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size >= 32768) return last_error();
        return TooSmall{};
      });
  return image && same_place_in(from_wide(image->data(), image->size()), folder, folder, same_file_name).has_value();
}

std::optional<DWORD> parent_id(HANDLE process) {
  PROCESS_BASIC_INFORMATION information{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &information, sizeof(information), nullptr) != 0) {
    return std::nullopt;
  }
  return static_cast<DWORD>(information.InheritedFromUniqueProcessId);
}

std::uint64_t creation_time(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

void end_engine_processes(const EngineProcess& engine) {
  if (!engine.job.valid() || !TerminateJobObject(engine.job.get(), exit_code::kInstallFailure)) {
    TerminateProcess(engine.process.get(), exit_code::kInstallFailure);
  }
}

// The watch of a silent run: the engine's windows, looked at between waits.
class Watch {
 public:
  explicit Watch(const EngineWait& wait) : wait_(wait), started_(GetTickCount64()) {}

  void look(const EngineProcess& engine) {
    const ULONGLONG now = GetTickCount64();
    if (!wait_.watch_windows || ended_ || now - started_ < kWatchAfterMilliseconds) return;
    if (!windows_) windows_.emplace();
    std::vector<DWORD> processes = job_processes(engine.job.get());
    if (processes.empty()) processes.push_back(GetProcessId(engine.process.get()));
    const WatchStep step = rules_.look(now, windows_->list(processes));
    for (const AnsweredBox& box : step.answered) {
      if (wait_.answered) wait_.answered(box);
    }
    // A test build can leave them unanswered, as windows that do not take
    // an answer would stay.
    if (prompt_answers_for_test()) {
      for (const WatchStep::Press& press : step.presses) windows_->press(press.window, press.button);
      for (const std::uint64_t window : step.cancels) windows_->cancel(window);
    }
    if (step.end_processes) {
      end_engine_processes(engine);
      ended_ = true;
    }
  }

  // Until the watch has ended the processes, a silent run looks again
  // after a while; otherwise the wait has no time limit.
  DWORD wait_milliseconds() const { return wait_.watch_windows && !ended_ ? kLookMilliseconds : INFINITE; }

  void report(EngineEnd& end) const {
    end.answered_box = rules_.answered_any();
    end.disk_prompt_cancelled = rules_.disk_prompt_cancelled();
    if (const std::optional<AnsweredBox>& box = rules_.ended_by()) {
      end.ended_by = DecidedByBox{box->title, box->text, rules_.ended_by_repeat()};
    }
  }

 private:
  const EngineWait& wait_;
  ULONGLONG started_;
  std::optional<EngineWindows> windows_;
  BoxWatch rules_;
  bool ended_ = false;
};

}  // namespace

Result<EngineEnd> wait_for_engine(const EngineProcess& engine, const EngineWait& wait) {
  EngineEnd end;
  Watch watch(wait);
  const DWORD first_stage = GetProcessId(engine.process.get());
  bool first_stage_ended = false;
  while (true) {
    HANDLE waited_on = engine.process.get();
    std::vector<GroupProcess> engine_left;
    if (first_stage_ended) {
      // Then what it started and still runs from the run folder.
      for (GroupProcess& process : running_group(engine)) {
        if (runs_from(process.handle.get(), wait.run_folder)) engine_left.push_back(std::move(process));
      }
      if (engine_left.empty()) break;
      waited_on = engine_left.front().handle.get();
    }
    const DWORD waited = WaitForSingleObject(waited_on, watch.wait_milliseconds());
    if (waited == WAIT_FAILED) return last_error();
    if (waited == WAIT_OBJECT_0 && !first_stage_ended) {
      first_stage_ended = true;
      DWORD exit_code = 0;
      if (!GetExitCodeProcess(engine.process.get(), &exit_code)) return last_error();
      end.exit_code = exit_code;
      for (const GroupProcess& process : running_group(engine)) {
        end.first_stage_ended_early = end.first_stage_ended_early ||
                                      (parent_id(process.handle.get()) == first_stage &&
                                       runs_from(process.handle.get(), wait.run_folder));
      }
    }
    watch.look(engine);
  }
  watch.report(end);
  for (const GroupProcess& process : running_group(engine)) {
    end.left_running.push_back({process.id, creation_time(process.handle.get())});
  }
  return end;
}

}  // namespace velmo
