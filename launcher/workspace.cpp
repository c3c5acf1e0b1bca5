#include "launcher/workspace.h"

#include "common/path.h"
#include "launcher/engine_name.h"
#include "launcher/failure.h"

namespace velmo {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string make_run_id(std::uint32_t process_id, uint128 run_timestamp) {
  return std::to_string(process_id) + "-" + to_decimal(run_timestamp);
}

std::optional<uint128> unix_nanoseconds(std::uint64_t file_time) {
  if (file_time < kUnixEpochAsFileTime) return std::nullopt;
  return static_cast<uint128>(file_time - kUnixEpochAsFileTime) * 100;
}

bool is_valid_engine_name(std::string_view name) { return !engine_name_fault(name); }

std::string engine_stem(std::string_view engine_name) {
  while (ends_with(engine_name, ".exe")) engine_name.remove_suffix(4);
  return std::string(engine_name);
}

std::string slice_name(std::string_view engine_name) {
  return engine_stem(engine_name) + "-1.bin";
}

Result<Workspace> prepare_workspace(const WorkspaceInputs& inputs) {
  if (!inputs.local_app_data || inputs.local_app_data->empty()) {
    return Error::message(ErrorKind::not_found, std::string(kNoLocalAppDataText));
  }
  const OsString product_folder = join_path(*inputs.local_app_data, kProductFolderName);

  const std::optional<uint128> run_timestamp = unix_nanoseconds(inputs.system_time);
  if (!run_timestamp) {
    return Error::message(ErrorKind::other, std::string(kClockBefore1970Text));
  }
  const OsString run_id = to_os_string(make_run_id(inputs.process_id, *run_timestamp));

  std::string engine_name(kDefaultEngineName);
  if (inputs.engine_name_resource) {
    if (auto fault = find_utf8_error(*inputs.engine_name_resource)) {
      return Error::message(ErrorKind::invalid_data, describe_utf8_error(*fault));
    }
    engine_name = std::string(*inputs.engine_name_resource);
  }
  if (!is_valid_engine_name(engine_name)) {
    return Error::message(ErrorKind::invalid_data, std::string(kInvalidEngineNameText));
  }

  Workspace workspace;
  workspace.run_timestamp = *run_timestamp;
  RunContext& context = workspace.context;
  context.logs_folder = join_path(product_folder, u"logs");
  context.run_folder = join_path(join_path(product_folder, kLauncherWorkFolderName), run_id);
  // Inside the run folder, made new by the run itself: no handle of the
  // user's to it can exist, and it goes with the run folder.
  context.engine_temp_folder = join_path(context.run_folder, kEngineTempFolderName);
  context.startup_stage_log_path =
      join_path(context.logs_folder, u"setup-startup-" + run_id + u".jsonl");
  context.start_instant = inputs.start_instant;
  context.launcher_arguments = inputs.launcher_arguments;
  context.launcher_command_line = inputs.launcher_command_line;
  context.launcher_argument_ranges = inputs.launcher_argument_ranges;
  context.engine_log_path = join_path(context.logs_folder, u"setup-" + run_id + u".log");
  context.engine_path = join_path(context.run_folder, to_os_string(engine_name));
  context.slice_flag = inputs.slice_flag;
  context.slice_path = join_path(context.run_folder, to_os_string(slice_name(engine_name)));
  return workspace;
}

}  // namespace velmo
