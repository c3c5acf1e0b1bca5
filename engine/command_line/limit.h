#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"

namespace velmo {

// The longest caller's text, in UTF-16 units, that the engine's second
// stage still gets whole, followed by the launcher's /LOG= and
// /RESTARTEXITCODE=3010. That stage's line is the engine's own loader's: its
// temporary copy's path and its hand-over switch, which names the engine
// path, in front of everything the engine got after its path, in one line
// of at most 32,766 units (Wine cuts the end off a longer one; Windows
// refuses it). Measured under Wine with the engines of 6.0.5, 6.2.0, 6.3.1
// and 6.4.1, alike: with a LOCALAPPDATA of 89 units the longest whole text
// was 32,220 units, with one of 160 units 32,007, three units less for each
// unit more (the temporary folder, the engine path and the default log path
// all grow with it). The launcher refuses an engine path of 260 units or
// more, which leaves at most 31,995; the limit keeps a margin below that for
// a shorter process id in the run id, a wider window handle and larger
// offsets in the hand-over switch.
inline constexpr std::size_t kLongestCallerText = 31900;

inline constexpr std::string_view kCallerLineTooLongText =
    "The command line is too long: setup passes on at most 31900 characters after the program name";

// The caller's text: the launcher's command line from its first argument
// to its end (its first zero unit), as the engine's line copies it; none
// when there is no argument. `argument_ranges` are the arguments' places.
std::size_t caller_text_units(OsStringView launcher_command_line, const std::vector<UnitRange>& argument_ranges);

bool caller_text_fits(OsStringView launcher_command_line, const std::vector<UnitRange>& argument_ranges);

}  // namespace velmo
