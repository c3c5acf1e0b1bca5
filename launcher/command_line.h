#pragma once

#include <vector>

#include "common/os_string.h"

namespace velmo {

// Splits a process command line by the Windows convention and drops the
// program name, giving the launcher arguments.
std::vector<OsString> split_command_line(OsStringView command_line);

// True when one argument, taken whole, is /S, /SILENT or /VERYSILENT
// (ASCII case ignored).
bool is_silent_mode(const std::vector<OsString>& arguments);

}  // namespace velmo
