#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "engine/start/paths.h"

namespace velmo {

// Why a file name cannot be the engine's: the launcher stages the engine
// under it and starts it, and the build refuses such a name for a launcher.
enum class EngineNameFault {
  not_exe,              // does not end in ".exe" (lower case)
  separator,            // holds a /, : or \ (a path, not a name)
  reserved_character,   // holds a <, >, ", |, ? or *, which Windows refuses in names
  control_character,    // holds a character below U+0020
  device_name,          // CON, PRN, AUX, NUL, COM0-9, LPT0-9 (any case, any extension)
  too_long,             // longer than kLongestEngineNameUnits UTF-16 units
};

// The LOCALAPPDATA a name must leave room for: C:\Users\ and the longest
// profile folder Windows makes (a 20-character user name, a 15-character
// domain and a .000 suffix), then \AppData\Local.
inline constexpr std::size_t kLocalAppDataBudgetUnits = 64;

// "<process id>-<run timestamp>": ten digits at most, and nineteen until the
// year 2286.
inline constexpr std::size_t kLongestRunIdUnits = 10 + 1 + 19;

// The longest engine name, in UTF-16 units, with which the engine's second
// stage, which its loader copies to
// <run folder>\temp\is-XXXXX.tmp\<engine stem>.tmp, still starts below a
// LOCALAPPDATA of kLocalAppDataBudgetUnits, whatever the process id (113).
inline constexpr std::size_t kLongestEngineNameUnits =
    kMaxPathUnits - 1 - kEngineTempFolderUnits -
    (kLocalAppDataBudgetUnits + 1 + kProductFolderName.size() + 1 + kLauncherWorkFolderName.size() + 1 +
     kLongestRunIdUnits + 1 + kEngineTempFolderName.size());

// The first fault of a name given as valid UTF-8, or nothing.
std::optional<EngineNameFault> engine_name_fault(std::string_view name);

// What the fault is, in words, for the build's refusal.
std::string describe_engine_name_fault(EngineNameFault fault);

}  // namespace velmo
