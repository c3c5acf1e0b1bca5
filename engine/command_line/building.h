#pragma once

#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"
#include "engine/command_line/arguments.h"

namespace velmo {

// The engine's command line for CreateProcessW, handed on the way the
// engine's own loader hands on its command line: the quoted engine path;
// after one space, the launcher's command line from its first argument to
// its end, unit for unit, with the units of every argument that is not
// passed on cut out; then each switch after one space, in double quotes
// when it holds an engine separator. The engine reads its parameters by its
// own rules (engine/command_line/reading.h), so it reads what it would read from the
// caller's line, then the switches. Where the caller's text leaves the
// engine's quoting open, one double quote closes it first, so that the
// switches arrive as parameters of their own.
//
// `argument_ranges` are the launcher arguments' places in
// `launcher_command_line`, as the launcher's reading gave them (it reads by
// the engine's rules, so the engine reads those very arguments); the line
// ends at its first zero unit. The engine path holds no double quote, nor
// does a switch. The result ends in a zero unit, so its data() is a
// writable buffer.
OsString build_engine_command_line(OsStringView engine_path, OsStringView launcher_command_line,
                                   const std::vector<UnitRange>& argument_ranges,
                                   const EngineArguments& arguments);

}  // namespace velmo
