#pragma once

#include <string_view>
#include <vector>

#include "common/os_string.h"

namespace velmo {

// How an argument is taken for a switch: equal to its text as a whole, or
// beginning with it. ASCII letters match in either case; a unit outside
// ASCII never matches a switch's letter.
enum class SwitchForm { whole, prefix };

// What the engine's command line makes of the argument.
enum class OnEngineLine { passed_on, cut };

// What the switch means to the launcher.
enum class SwitchMeaning {
  silent,       // nobody watches the run: no box of the launcher's, the engine's windows answered
  engine_log,   // the engine logs to the path after the switch; of several, the last one counts
  default_log,  // the engine's log in a place of its own choosing: the launcher names the log instead
  help,         // the engine shows its help text and installs nothing
};

struct LauncherSwitch {
  std::string_view text;
  SwitchForm form;
  OnEngineLine engine_line;
  SwitchMeaning meaning;
};

// The caller's switches that the launcher reads; every other argument is
// the engine's alone, passed on as it stands. An argument is the first row
// it matches.
inline constexpr LauncherSwitch kLauncherSwitches[] = {
    {"/S", SwitchForm::whole, OnEngineLine::passed_on, SwitchMeaning::silent},
    {"/SILENT", SwitchForm::whole, OnEngineLine::passed_on, SwitchMeaning::silent},
    {"/VERYSILENT", SwitchForm::whole, OnEngineLine::passed_on, SwitchMeaning::silent},
    {"/LOG=", SwitchForm::prefix, OnEngineLine::passed_on, SwitchMeaning::engine_log},
    {"/LOG", SwitchForm::whole, OnEngineLine::cut, SwitchMeaning::default_log},
    {"/?", SwitchForm::whole, OnEngineLine::passed_on, SwitchMeaning::help},
    {"/HELP", SwitchForm::whole, OnEngineLine::passed_on, SwitchMeaning::help},
};

// The switch that an argument's text (its UTF-8 copy, as to_utf8_lossy
// gives it) is, if any.
const LauncherSwitch* launcher_switch(std::string_view argument_text);

// Whether one of the arguments is a switch of that meaning.
bool has_switch(const std::vector<OsString>& arguments, SwitchMeaning meaning);

}  // namespace velmo
