#pragma once

#include <vector>

#include "common/os_string.h"

namespace velmo {

// What the engine gets besides its path: which launcher arguments are handed
// on, in their places, and the switches the launcher adds after them.
struct EngineArguments {
  std::vector<bool> passed_on;  // one per launcher argument: false for a bare /LOG
  // /LOG=<engine_log_path> unless a /LOG=<path> was given, then /RESTARTEXITCODE=3010.
  std::vector<OsString> switches;
};

// Every launcher argument is passed on but the switches that the engine's
// line cuts (a bare /LOG; engine/command_line/switches.h); a /LOG=<path> among
// them (the last one, as the engine takes it) becomes `engine_log_path`,
// its text as the engine reads it: the reading has dropped the quotes.
EngineArguments build_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                       OsString& engine_log_path);

// True when one launcher argument, as the engine reads it, is a switch for
// help (/? or /HELP, ASCII case ignored): the engine then shows its help
// text and installs nothing.
bool asks_for_help(const std::vector<OsString>& launcher_arguments);

}  // namespace velmo
