#include "engine/command_line/switches.h"

#include <string>

namespace velmo {

const LauncherSwitch* launcher_switch(std::string_view argument_text) {
  for (const LauncherSwitch& row : kLauncherSwitches) {
    const std::string_view compared =
        row.form == SwitchForm::prefix ? argument_text.substr(0, row.text.size()) : argument_text;
    if (ascii_equal_ignore_case(compared, row.text)) return &row;
  }
  return nullptr;
}

bool has_switch(const std::vector<OsString>& arguments, SwitchMeaning meaning) {
  for (const OsString& argument : arguments) {
    const LauncherSwitch* row = launcher_switch(to_utf8_lossy(argument));
    if (row != nullptr && row->meaning == meaning) return true;
  }
  return false;
}

}  // namespace velmo
