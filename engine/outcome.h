#pragma once

#include <cstdint>
#include <string_view>

#include "common/os_string.h"

namespace velmo {

// The launcher's exit code for an engine run: from the engine's exit code
// and the bytes of its logs (engine log followed by companion log).
std::uint32_t classify_outcome(std::uint32_t engine_exit_code, std::string_view log_text);

// The engine log path with ".silent.log" appended.
OsString companion_log_path(OsStringView engine_log_path);

// Where the engine, running in `run_folder`, wrote the log `path`.
OsString resolve_log_path(OsStringView path, OsStringView run_folder);

}  // namespace velmo
