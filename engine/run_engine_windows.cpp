#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buffer_fill.h"
#include "common/exit_codes.h"
#include "common/path.h"
#include "common/phase_marks.h"
#include "common/test_pause.h"
#include "common/win32.h"
#include "engine/command_line/arguments.h"
#include "engine/command_line/building.h"
#include "engine/command_line/default_log.h"
#include "engine/command_line/limit.h"
#include "engine/folders/hold.h"
#include "engine/folders/path_hold.h"
#include "engine/held_run.h"
#include "engine/outcome/engine_end.h"
#include "engine/outcome/log_scan.h"
#include "engine/run_engine.h"
#include "engine/start/environment_block.h"
#include "engine/start/paths.h"
#include "engine/start/logs.h"
#include "engine/start/process.h"
#include "engine/start/wait.h"
#include "payload/staging.h"
#include "records/append_line.h"
#include "records/records.h"
#include "resources/resource_ids.h"

namespace velmo {
namespace {

// GetModuleFileNameW cuts a path too long for the buffer and says only that.
Result<OsString> own_executable_path() {
  Result<std::vector<wchar_t>> path = fill_growing<wchar_t>(MAX_PATH, [](wchar_t* data, std::size_t size) -> FillStep {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(nullptr, data, static_cast<DWORD>(size));
    if (length == 0) return last_error();
    if (length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Filled{length};
    return TooSmall{};
  });
  if (!path) return path.error();
  return from_wide(path->data(), path->size());
}

int compare_ordinal_ignoring_case(OsStringView a, OsStringView b) {
  const int order = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                         reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE);
  return order - CSTR_EQUAL;
}

struct FreeEnvironmentBlock {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

// The engine's block, built from views into the launcher's current
// environment block, which its owner frees once they have been copied.
OsString engine_environment_block(const EngineEnvironment& settings) {
  const std::unique_ptr<wchar_t, FreeEnvironmentBlock> current(GetEnvironmentStringsW());
  std::vector<OsStringView> strings;
  if (current) {
    for (const wchar_t* entry = current.get(); *entry != L'\0';) {
      const std::size_t length = wcslen(entry);
      strings.emplace_back(reinterpret_cast<const char16_t*>(entry), length);
      entry += length + 1;
    }
  }
  return build_environment_block(strings, settings, compare_ordinal_ignoring_case);
}


// The start as the held folders give it: the paths, the engine's
// arguments, and the log it writes.
struct StartPlan {
  EngineStartPaths paths;
  EngineArguments arguments;
  OsString engine_log_path;
  bool help = false;  // the caller asked the engine for its help text
  // The launcher's own log, not one the caller named.
  bool default_log() const { return uses_default_engine_log(arguments); }
};

void record(const HeldRun& run, std::string_view stage, const char* mark_name) {
  const PhaseMark mark(mark_name);
  run.record_stage(stage);
}

Status hold_folders(HeldRun& run) {
  const PhaseMark mark("folders-created");
  return hold_run_folders(run.context, run.handles);
}

// From here on every path the engine is given, and the default log path
// the results line shows, is a held folder's final path.
Result<StartPlan> plan_start(HeldRun& run) {
  const RunContext& context = run.context;
  Result<EngineStartPaths> paths = held_start_paths(context, run.handles);
  if (!paths) return paths.error();
  StartPlan plan{.paths = *paths,
                 .arguments = {},
                 .engine_log_path = paths->default_log_path,
                 .help = asks_for_help(context.launcher_arguments)};
  // A caller's /LOG= takes the log's place.
  plan.arguments = build_engine_arguments(context.launcher_arguments, plan.engine_log_path);
  // The engine writes a relative /LOG= in its working folder; the results
  // line names it where it is read.
  if (!plan.default_log() && !plan.engine_log_path.empty() && !is_absolute_path(plan.engine_log_path)) {
    plan.engine_log_path = resolve_path(plan.engine_log_path, plan.paths.working_folder);
  }
  run.report.engine_log_path = plan.engine_log_path;
  return plan;
}

// What refuses a run before its payload is written: staging it could not help.
Status check_start(const RunContext& context, const StartPlan& plan) {
  if (!engine_can_start_from(plan.paths, file_name(context.engine_path).value_or(OsString()))) {
    return Error::os(ERROR_FILENAME_EXCED_RANGE);
  }
  // Longer, the engine's second stage would get the line cut, without the
  // switches at its end.
  if (!caller_text_fits(context.launcher_command_line, context.launcher_argument_ranges)) {
    return Error::message(ErrorKind::other, std::string(kCallerLineTooLongText));
  }
  // The engine would write no log into a missing folder and exit with 1,
  // and nothing would say why.
  if (!plan.default_log()) return check_caller_log_folder(plan.engine_log_path);
  return {};
}

// Made before the payload: a name found taken ends the run at once.
Status create_own_logs(HeldRun& run, const StartPlan& plan) {
  if (!plan.default_log()) return {};
  pause_for_test(u"engine-log");
  const std::optional<OsString> log_name = file_name(plan.engine_log_path);
  if (!log_name) return Error::os(ERROR_BAD_PATHNAME);
  return create_engine_logs(*run.handles.find(run.context.logs_folder), *log_name, run.handles);
}

// The engine is compared with its resource once held; the slice is not read again.
Status stage_engine(HeldRun& run) {
  const PhaseMark mark("engine-staged");
  RunHandles& handles = run.handles;
  handles.engine.name = file_name(run.context.engine_path).value_or(OsString());
  handles.slice.name = file_name(run.context.slice_path).value_or(OsString());
  return stage_resource(IDR_ENGINE, *handles.find(run.context.run_folder), handles.engine, SourcePages::kept);
}

Status stage_slice(HeldRun& run) {
  const PhaseMark mark("slice-staged");
  if (!run.context.slice_flag) return {};
  return stage_resource(IDR_ENGINE_SLICE, *run.handles.find(run.context.run_folder), run.handles.slice,
                        SourcePages::released);
}

// Held from here until the removal, so that nobody can change, rename or
// delete them while the engine uses them: the slice is read all through
// the run, and the engine reads itself back by name. The engine is also
// compared with the resource; the slice is not, since the engine checks
// every file it takes from the slice.
Status pin_payload(HeldRun& run) {
  const PhaseMark mark("files-pinned");
  pause_for_test(u"staged");
  const HeldFolder& run_folder = *run.handles.find(run.context.run_folder);
  if (run.context.slice_flag) {
    if (Status held = hold_staged_file(run_folder, run.handles.slice, std::nullopt); !held) return held;
  }
  return hold_staged_file(run_folder, run.handles.engine, IDR_ENGINE);
}

Result<OsString> engine_environment(const StartPlan& plan) {
  const PhaseMark mark("environment-built");
  Result<OsString> own_path = own_executable_path();
  if (!own_path) return own_path.error();
  const std::optional<OsString> own_name = file_name(*own_path);
  if (!own_name) return Error::message(ErrorKind::other, std::string(kMissingFileNameText));
  // A test build can give the engine another TEMP, one that its loader
  // cannot use, to bring about the loader's own error box.
  return engine_environment_block(
      {*own_name, test_setting(u"VELMO_TEST_ENGINE_TEMP").value_or(plan.paths.temp_folder)});
}

OsString engine_command_line(const RunContext& context, const StartPlan& plan) {
  const PhaseMark mark("command-line-built");
  return build_engine_command_line(plan.paths.engine_path, context.launcher_command_line,
                                   context.launcher_argument_ranges, plan.arguments);
}

Result<EngineProcess> start(HeldRun& run, const StartPlan& plan, OsString command_line,
                            const OsString& environment_block) {
  const PhaseMark mark("engine-started");
  RunHandles& handles = run.handles;
  const HeldFolder& run_folder = *handles.find(run.context.run_folder);
  Result<EngineProcess> engine = start_engine({.paths = plan.paths,
                                               .run_folder = run_folder,
                                               .path_held_from_root = held_from_root(handles, run_folder),
                                               .engine_file = handles.engine,
                                               .command_line = std::move(command_line),
                                               .environment_block = environment_block});
  // The folders above the product folder are the user's again once the
  // engine is started.
  handles.release_above_product();
  if (engine) {
    run.report.engine_start = engine->job.valid() ? EngineStart::started_in_job : EngineStart::started_untracked;
  }
  return engine;
}

// Only a silent run has its windows watched: otherwise a person sees them.
// Each box answered is recorded as it is answered.
Result<EngineEnd> wait(HeldRun& run, const EngineProcess& engine, const StartPlan& plan) {
  const PhaseMark mark("engine-ended");
  const RunContext& context = run.context;
  EngineWait watch{context.silent_mode, plan.paths.working_folder, [&](const AnsweredBox& box) {
    run.report.answered_boxes.push_back(box);
    append_line(run.handles, context.startup_stage_log_path,
                format_box_answered_record(elapsed_milliseconds(context.start_instant, monotonic_now()), box));
  }};
  Result<EngineEnd> ended = wait_for_engine(engine, watch);
  // What the setup started and left running keeps its TEMP.
  if (ended) run.handles.engine_group_left = ended->left_running;
  return ended;
}

LogMarkerScan scan_logs(const HeldRun& run, const StartPlan& plan) {
  const PhaseMark mark("logs-scanned");
  return scan_engine_logs(plan.engine_log_path, plan.paths.working_folder, run.handles);
}

// The run's phases in their order; the first that fails ends it.
Result<EngineOutcome> run_phases(HeldRun& run) {
  const RunContext& context = run.context;
  if (Status held = hold_folders(run); !held) return held.error();
  record(run, kStageStorageReady, "storage-ready-recorded");

  Result<StartPlan> plan = plan_start(run);
  if (!plan) return plan.error();
  // The engine shows its help in a box even when silent and installs
  // nothing: a silent run has nobody to close it.
  if (plan->help && context.silent_mode) {
    return EngineOutcome{exit_code::kInvalidCommandLine, std::nullopt, DecidedByHelp{}};
  }
  if (Status refused = check_start(context, *plan); !refused) return refused.error();

  if (Status made = create_own_logs(run, *plan); !made) return made.error();
  if (Status staged = stage_engine(run); !staged) return staged.error();
  if (Status staged = stage_slice(run); !staged) return staged.error();
  record(run, kStageEngineWritten, "engine-written-recorded");
  if (Status pinned = pin_payload(run); !pinned) return pinned.error();
  pause_for_test(u"pinned");

  Result<OsString> environment = engine_environment(*plan);
  if (!environment) return environment.error();
  Result<EngineProcess> engine = start(run, *plan, engine_command_line(context, *plan), *environment);
  if (!engine) return engine.error();
  record(run, kStageEngineProcessCreated, "engine-process-created-recorded");

  Result<EngineEnd> ended = wait(run, *engine, *plan);
  if (!ended) return ended.error();
  pause_for_test(u"engine-exited");
  return decide_run_outcome(*ended, scan_logs(run, *plan), plan->help);
}

// What the run made and wrote, as its handles know it.
void note_made_and_staged(const RunHandles& handles, RunReport& report) {
  for (const HeldFolder& folder : handles.folders) {
    if (folder.identity) report.folders_made.push_back(folder.path);
  }
  for (const StagedFile* file : {&handles.engine, &handles.slice}) {
    if (file->created) report.staged.push_back({file->name, file->written});
  }
}

}  // namespace

EngineRun run_engine(const RunContext& context) {
  auto run = std::make_unique<HeldRun>(context);
  Result<EngineOutcome> outcome = run_phases(*run);
  if (outcome) {
    run->report.outcome = std::move(*outcome);
  } else {
    run->report.failure = outcome.error();
  }
  note_made_and_staged(run->handles, run->report);
  RunReport report = std::move(run->report);
  return EngineRun(std::move(report), std::move(run));
}

}  // namespace velmo
