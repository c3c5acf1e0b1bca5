#include "launcher/launch_sequence.h"

#include <string>
#include <utility>

#include "common/exit_codes.h"
#include "common/path.h"
#include "launcher/command_line.h"
#include "records/records.h"
#include "resources/resource_ids.h"

namespace velmo {
namespace {

struct Outcome {
  std::uint32_t exit_code;
  std::optional<std::string> message;
};

Outcome run_locked(LauncherSystem& system, const OsString& command_line,
                   const LauncherReading& reading, bool silent, MonotonicInstant start) {
  WorkspaceInputs inputs;
  inputs.local_app_data = system.environment_variable(u"LOCALAPPDATA");
  // The engine runs in another working directory: a relative value would
  // put its temporary folder and log somewhere else than the launcher's.
  if (inputs.local_app_data && !inputs.local_app_data->empty() &&
      !is_absolute_path(*inputs.local_app_data)) {
    if (Result<OsString> absolute = system.full_path(*inputs.local_app_data)) {
      inputs.local_app_data = *absolute;
    }
  }
  inputs.system_time = system.system_time();
  inputs.process_id = system.process_id();
  // One lookup serves both: the slice flag is whether it succeeded.
  const Result<ResourceView> name = system.load_resource(IDR_ENGINE_NAME);
  if (name) inputs.engine_name_resource = name->as_text();
  inputs.slice_flag = static_cast<bool>(name);
  inputs.start_instant = start;
  inputs.launcher_arguments = reading.arguments;
  inputs.launcher_command_line = command_line;
  inputs.launcher_argument_ranges = reading.ranges;

  Result<Workspace> workspace = prepare_workspace(inputs);
  if (!workspace) {
    system.release_instance_lock();
    return {exit_code::kInstallFailure, workspace.error().text()};
  }
  RunContext& context = workspace->context;
  context.silent_mode = silent;

  const Result<EngineOutcome> engine_result = system.run_engine(context);
  std::optional<std::string> message;
  EngineOutcome outcome;
  if (engine_result) {
    outcome = *engine_result;
  } else {
    message = describe_error(engine_result.error(),
                             [&](std::uint32_t c) { return system.system_message(c); });
    outcome = {exit_code_for_run_error(engine_result.error()), std::nullopt, DecidedByLauncherError{*message}};
  }
  const std::uint32_t code = outcome.exit_code;

  system.append_line(join_path(context.logs_folder, kResultsLogName),
                     format_result_line(workspace->run_timestamp, code, context.engine_log_path));
  // A silent run's box is never seen: its text goes into the stage log too.
  system.append_line(context.startup_stage_log_path,
                     format_run_ended_record(elapsed_milliseconds(start, system.monotonic_now()), outcome));
  system.remove_staged_payload(context);
  // Under the lock: no other launcher of this session stages meanwhile.
  system.sweep_stale_runs(context);
  system.release_instance_lock();
  return {code, std::move(message)};
}

}  // namespace

std::uint32_t run_launch_sequence(LauncherSystem& system) {
  const OsString command_line = system.command_line();
  const LauncherReading reading = read_launcher_command_line(command_line);
  const bool silent = is_silent_mode(reading.arguments);
  const MonotonicInstant start = system.monotonic_now();

  Outcome outcome{exit_code::kSuccess, std::nullopt};
  Result<LockAcquisition> lock = system.acquire_instance_lock();
  if (!lock) {
    outcome = {exit_code::kInstallFailure,
               describe_error(lock.error(),
                              [&](std::uint32_t c) { return system.system_message(c); })};
  } else if (*lock == LockAcquisition::held_elsewhere) {
    outcome = {exit_code::kAlreadyRunning, rewrite_product_name(kSecondInstanceText)};
  } else {
    outcome = run_locked(system, command_line, reading, silent, start);
  }

  if (outcome.message && !silent) {
    system.show_message_box(*outcome.message, rewrite_product_name(kCaptionText));
  }
  return outcome.exit_code;
}

}  // namespace velmo
