#pragma once

#include "common/os_string.h"
#include "engine/command_line/arguments.h"

namespace velmo {

// Whether the engine is handed the default log, that is, no /LOG=<path> of
// the caller's: then the launcher creates that log and its companion
// itself. A path the caller named is theirs and is left to the engine.
bool uses_default_engine_log(const EngineArguments& arguments);

}  // namespace velmo
