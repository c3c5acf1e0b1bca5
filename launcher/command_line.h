#pragma once

#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"

namespace velmo {

struct SplitCommandLine {
  std::vector<OsString> arguments;
  // Per argument, the units it occupied in the command line: from its first
  // unit to the blank or the line end that ended it.
  std::vector<UnitRange> ranges;
};

// Splits a process command line by the Windows convention and drops the
// program name, giving the launcher arguments and where each stood.
SplitCommandLine split_command_line_with_ranges(OsStringView command_line);

// The launcher arguments alone.
std::vector<OsString> split_command_line(OsStringView command_line);

// True when one argument, taken whole, is /S, /SILENT or /VERYSILENT
// (ASCII case ignored).
bool is_silent_mode(const std::vector<OsString>& arguments);

}  // namespace velmo
