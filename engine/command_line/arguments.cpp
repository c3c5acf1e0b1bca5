#include "engine/command_line/arguments.h"

#include <string>
#include <string_view>

#include "engine/command_line/switches.h"

namespace velmo {

EngineArguments build_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                       OsString& engine_log_path) {
  EngineArguments arguments;
  bool log_given = false;
  for (const OsString& argument : launcher_arguments) {
    const std::string text = to_utf8_lossy(argument);
    const LauncherSwitch* row = launcher_switch(text);
    arguments.passed_on.push_back(row == nullptr || row->engine_line == OnEngineLine::passed_on);
    if (row != nullptr && row->meaning == SwitchMeaning::engine_log) {
      engine_log_path = to_os_string(std::string_view(text).substr(row->text.size()));
      log_given = true;
    }
  }
  if (!log_given) arguments.switches.push_back(to_os_string("/LOG=" + to_utf8_lossy(engine_log_path)));
  arguments.switches.push_back(u"/RESTARTEXITCODE=3010");
  return arguments;
}

bool asks_for_help(const std::vector<OsString>& launcher_arguments) {
  return has_switch(launcher_arguments, SwitchMeaning::help);
}

}  // namespace velmo
