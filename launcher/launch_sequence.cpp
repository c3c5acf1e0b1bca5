#include "launcher/launch_sequence.h"

#include <memory>
#include <string>
#include <utility>

#include "common/exit_codes.h"
#include "common/path.h"
#include "common/run_report.h"
#include "launcher/command_line.h"
#include "launcher/workspace.h"
#include "records/records.h"
#include "resources/resource_ids.h"

namespace velmo {
namespace {

struct Outcome {
  std::uint32_t exit_code;
  std::optional<std::string> message;
};

Outcome run_locked(LauncherSystem& system, InstanceLock& lock, const OsString& command_line,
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
    lock.release();
    return {exit_code::kInstallFailure, workspace.error().text()};
  }
  RunContext& context = workspace->context;
  context.silent_mode = silent;

  EngineRun run = system.run_engine(context);
  RunReport report = run.report();
  std::optional<std::string> message;
  if (report.failure) {
    message = describe_error(*report.failure, [&](std::uint32_t c) { return system.system_message(c); });
    report.outcome = {exit_code_for_run_error(*report.failure), std::nullopt, DecidedByLauncherError{*message}};
  }
  // A silent run's box is never seen: its text goes into the stage log too.
  const std::string results_line =
      format_result_line(workspace->run_timestamp, report.outcome.exit_code, report.engine_log_path);
  const std::string run_ended = format_run_ended_record(elapsed_milliseconds(start, system.monotonic_now()), report);
  RemovedRun removed = std::move(run).record(results_line, run_ended).remove_staged_payload();
  // Under the lock: no other launcher of this session stages meanwhile.
  removed.sweep_stale_runs();
  std::move(removed).release();
  lock.release();
  return {report.outcome.exit_code, std::move(message)};
}

}  // namespace

std::uint32_t run_launch_sequence(LauncherSystem& system) {
  const OsString command_line = system.command_line();
  const LauncherReading reading = read_launcher_command_line(command_line);
  const bool silent = is_silent_mode(reading.arguments);
  const MonotonicInstant start = system.monotonic_now();

  Outcome outcome{exit_code::kSuccess, std::nullopt};
  Result<std::unique_ptr<InstanceLock>> lock = system.acquire_instance_lock();
  if (!lock) {
    outcome = {exit_code::kInstallFailure,
               describe_error(lock.error(),
                              [&](std::uint32_t c) { return system.system_message(c); })};
  } else if (*lock == nullptr) {
    outcome = {exit_code::kAlreadyRunning, rewrite_product_name(kSecondInstanceText)};
  } else {
    outcome = run_locked(system, **lock, command_line, reading, silent, start);
  }

  if (outcome.message && !silent) {
    system.show_message_box(*outcome.message, rewrite_product_name(kCaptionText));
  }
  return outcome.exit_code;
}

}  // namespace velmo
