#include "engine/command_line/arguments.h"

#include <string>
#include <string_view>

namespace velmo {
namespace {

constexpr std::string_view kBareLog = "/log";
constexpr std::string_view kLogPrefix = "/log=";
constexpr std::string_view kHelpSwitches[] = {"/?", "/help"};

}  // namespace

EngineArguments build_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                       OsString& engine_log_path) {
  EngineArguments arguments;
  bool log_given = false;
  for (const OsString& argument : launcher_arguments) {
    const std::string text = to_utf8_lossy(argument);
    const std::string_view view = text;
    const bool bare_log = ascii_equal_ignore_case(view, kBareLog);
    arguments.passed_on.push_back(!bare_log);
    if (bare_log) continue;
    if (view.size() >= kLogPrefix.size() &&
        ascii_equal_ignore_case(view.substr(0, kLogPrefix.size()), kLogPrefix)) {
      engine_log_path = to_os_string(view.substr(kLogPrefix.size()));
      log_given = true;
    }
  }
  if (!log_given) arguments.switches.push_back(to_os_string("/LOG=" + to_utf8_lossy(engine_log_path)));
  arguments.switches.push_back(u"/RESTARTEXITCODE=3010");
  return arguments;
}

bool asks_for_help(const std::vector<OsString>& launcher_arguments) {
  for (const OsString& argument : launcher_arguments) {
    const std::string text = to_utf8_lossy(argument);
    for (const std::string_view help : kHelpSwitches) {
      if (ascii_equal_ignore_case(text, help)) return true;
    }
  }
  return false;
}

}  // namespace velmo
