#pragma once

#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"

namespace velmo {

struct LauncherReading {
  std::vector<OsString> arguments;
  // Per argument, the units it was read from in the command line: from its
  // first unit to the separator or the line end that ended it.
  std::vector<UnitRange> ranges;
};

// Reads the process command line the way the engine reads its own, so that
// the launcher decides its switches from the very parameters the engine
// gets: the program name is skipped as Windows delimits it (quotes toggle,
// it ends at a space or tab outside them), the rest is read by the engine's
// rules (engine/command_line/reading.h).
LauncherReading read_launcher_command_line(OsStringView command_line);

// True when one argument is a silent switch (engine/command_line/switches.h:
// /S, /SILENT or /VERYSILENT taken whole, ASCII case ignored).
bool is_silent_mode(const std::vector<OsString>& arguments);

}  // namespace velmo
