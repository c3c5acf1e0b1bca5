#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/buffer_fill.h"
#include "common/exit_codes.h"
#include "common/path.h"
#include "common/phase_marks.h"
#include "common/relative_file.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/command_line/arguments.h"
#include "engine/command_line/building.h"
#include "engine/command_line/default_log.h"
#include "engine/command_line/limit.h"
#include "engine/folders/hold.h"
#include "engine/outcome/log_scan.h"
#include "engine/run_engine.h"
#include "engine/start/paths.h"
#include "engine/start/environment_block.h"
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

}  // namespace

Result<EngineOutcome> run_engine(RunContext& context, RunHandles& handles) {
  if (Status held = hold_run_folders(context, handles); !held) return held.error();
  mark_phase("folders-created");
  record_stage(handles, context.startup_stage_log_path, context.start_instant, kStageStorageReady);
  mark_phase("storage-ready-recorded");

  // From here on every path the engine is given, and the default log path
  // the results line shows, is a held folder's final path.
  Result<EngineStartPaths> paths = held_start_paths(context, handles);
  if (!paths) return paths.error();
  context.engine_log_path = paths->default_log_path;
  const EngineArguments arguments =
      build_engine_arguments(context.launcher_arguments, context.engine_log_path);
  // The engine writes a relative /LOG= in its working folder; the results
  // line names it where it is read.
  if (!uses_default_engine_log(arguments) && !context.engine_log_path.empty() &&
      !is_absolute_path(context.engine_log_path)) {
    context.engine_log_path = resolve_path(context.engine_log_path, paths->working_folder);
  }
  // The engine shows its help in a box even when silent and installs
  // nothing: a silent run has nobody to close it.
  const bool help = asks_for_help(context.launcher_arguments);
  if (help && context.silent_mode) return EngineOutcome{exit_code::kInvalidCommandLine, std::nullopt, DecidedByHelp{}};
  // Refused before the payload is written: staging it could not help.
  if (!engine_can_start_from(*paths, file_name(context.engine_path).value_or(OsString()))) {
    return Error::os(ERROR_FILENAME_EXCED_RANGE);
  }
  // Longer, the engine's second stage would get the line cut, without the
  // switches at its end.
  if (!caller_text_fits(context.launcher_command_line, context.launcher_argument_ranges)) {
    return Error::message(ErrorKind::other, std::string(kCallerLineTooLongText));
  }
  // The engine would write no log into a missing folder and exit with 1,
  // and nothing would say why.
  if (!uses_default_engine_log(arguments)) {
    if (Status folder = check_caller_log_folder(context.engine_log_path); !folder) return folder.error();
  }

  const HeldFolder* run_folder = handles.find(context.run_folder);
  // Made before the payload: a name found taken ends the run at once.
  if (uses_default_engine_log(arguments)) {
    pause_for_test(u"engine-log");
    const std::optional<OsString> log_name = file_name(context.engine_log_path);
    if (!log_name) return Error::os(ERROR_BAD_PATHNAME);
    if (Status made = create_engine_logs(*handles.find(context.logs_folder), *log_name, handles); !made) {
      return made.error();
    }
  }
  handles.engine.name = file_name(context.engine_path).value_or(OsString());
  handles.slice.name = file_name(context.slice_path).value_or(OsString());
  // The engine is compared with its resource once held; the slice is not read again.
  if (Status staged = stage_resource(IDR_ENGINE, *run_folder, handles.engine, SourcePages::kept); !staged) {
    return staged.error();
  }
  mark_phase("engine-staged");
  if (context.slice_flag) {
    if (Status staged = stage_resource(IDR_ENGINE_SLICE, *run_folder, handles.slice, SourcePages::released);
        !staged) {
      return staged.error();
    }
  }
  mark_phase("slice-staged");
  record_stage(handles, context.startup_stage_log_path, context.start_instant, kStageEngineWritten);
  mark_phase("engine-written-recorded");

  // Held from here until the removal, so that nobody can change, rename or
  // delete them while the engine uses them: the slice is read all through
  // the run, and the engine reads itself back by name. The engine is also
  // compared with the resource; the slice is not, since the engine checks
  // every file it takes from the slice.
  pause_for_test(u"staged");
  if (context.slice_flag) {
    if (Status held = hold_staged_file(*run_folder, handles.slice, std::nullopt); !held) return held.error();
  }
  if (Status held = hold_staged_file(*run_folder, handles.engine, IDR_ENGINE); !held) return held.error();
  mark_phase("files-pinned");
  pause_for_test(u"pinned");

  Result<OsString> own_path = own_executable_path();
  if (!own_path) return own_path.error();
  const std::optional<OsString> own_name = file_name(*own_path);
  if (!own_name) return Error::message(ErrorKind::other, std::string(kMissingFileNameText));

  // A test build can give the engine another TEMP, one that its loader
  // cannot use, to bring about the loader's own error box.
  const OsString environment_block =
      engine_environment_block({*own_name, test_setting(u"VELMO_TEST_ENGINE_TEMP").value_or(paths->temp_folder)});
  mark_phase("environment-built");

  OsString command_line = build_engine_command_line(paths->engine_path, context.launcher_command_line,
                                                    context.launcher_argument_ranges, arguments);
  mark_phase("command-line-built");
  Result<EngineProcess> engine = start_engine({.paths = *paths,
                                               .run_folder = *run_folder,
                                               .path_held_from_root = held_from_root(handles, *run_folder),
                                               .engine_file = handles.engine,
                                               .command_line = std::move(command_line),
                                               .environment_block = environment_block});
  // The folders above the product folder are the user's again once the
  // engine is started.
  handles.release_above_product();
  if (!engine) return engine.error();
  mark_phase("engine-started");
  record_stage(handles, context.startup_stage_log_path, context.start_instant, kStageEngineProcessCreated);
  mark_phase("engine-process-created-recorded");

  // Only a silent run has its windows watched: otherwise a person sees them.
  EngineWait wait{context.silent_mode, paths->working_folder, [&](const AnsweredBox& box) {
    append_line(handles, context.startup_stage_log_path,
                format_box_answered_record(elapsed_milliseconds(context.start_instant, monotonic_now()), box));
  }};
  Result<EngineEnd> ended = wait_for_engine(*engine, wait);
  if (!ended) return ended.error();
  mark_phase("engine-ended");
  pause_for_test(u"engine-exited");
  // What the setup started and left running keeps its TEMP.
  handles.engine_group_left = ended->left_running;

  const std::uint32_t engine_exit_code = ended->exit_code;
  EngineOutcome outcome;
  const LogMarkerScan logs = scan_engine_logs(context.engine_log_path, paths->working_folder, handles);
  mark_phase("logs-scanned");
  // What the launcher did about a window, and a first stage that ended
  // before its engine, fail the run whatever the engine's code: the
  // installation did not complete as the engine would have had it.
  if (ended->disk_prompt_cancelled) {
    outcome = {exit_code::kInstallFailure, engine_exit_code,
               DecidedByDiskPrompt{logs.asked_slice().value_or(std::string()), ended->ended_by.has_value()}};
  } else if (ended->ended_by) {
    outcome = {exit_code::kInstallFailure, engine_exit_code, *ended->ended_by};
  } else if (ended->first_stage_ended_early) {
    outcome = {exit_code::kInstallFailure, engine_exit_code, DecidedByFirstStageEnded{}};
  } else {
    outcome = logs.outcome(engine_exit_code);
    // A cancel that follows the launcher's default answer is nobody's.
    if (outcome.exit_code == exit_code::kUserExit && ended->answered_box) {
      outcome = {exit_code::kInstallFailure, engine_exit_code, DecidedByAnsweredBoxCancel{}};
    }
  }
  if (help) outcome = {exit_code::kInvalidCommandLine, engine_exit_code, DecidedByHelp{}};
  return outcome;
}

}  // namespace velmo
