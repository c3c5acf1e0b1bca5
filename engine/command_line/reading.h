#pragma once

#include <cstddef>
#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"

namespace velmo {

// How the installer engine reads its own command line. It has rules of its
// own, not the C runtime's:
// - Outside quotes every unit from U+0001 to U+0020 (space, tab, line
//   breaks, every other control unit) ends a parameter, and a run of them
//   between parameters is skipped.
// - A double quote switches quoting on or off and is dropped; quoting left
//   open runs to the end of the line.
// - Every other unit, a backslash included, is kept as it is: `\"` is no
//   escape, and a literal double quote can never reach the engine.
// - The line ends at its first zero unit.
// - The program name is read by the same rules from the very first unit, so
//   a line that begins with a separator has an empty program name.
// - After it, a parameter is read wherever a unit is left once separators
//   are skipped: a pair of quotes alone ("") is an empty parameter, while
//   separators at the end of the line give none.
bool is_engine_separator(char16_t unit);

struct EngineReading {
  OsString program;
  std::vector<OsString> parameters;
  friend bool operator==(const EngineReading&, const EngineReading&) = default;
};

EngineReading read_engine_command_line(OsStringView line);

struct EngineParameters {
  std::vector<OsString> parameters;
  // Per parameter, the units it was read from: from its first unit to the
  // separator, the zero unit or the line end that ended it.
  std::vector<UnitRange> ranges;
};

// The parameters that the engine reads from unit `from` on, read from
// outside quotes, and where each stood.
EngineParameters read_engine_parameters(OsStringView line, std::size_t from);

// True when the engine's quoting is still on after `text` read from
// outside quotes: the text holds an odd number of double quotes.
bool leaves_engine_quoting_open(OsStringView text);

}  // namespace velmo
