#pragma once

#include <vector>

#include "common/os_string.h"

namespace velmo {

// The engine's arguments: the launcher arguments with every bare /LOG left
// out, a /LOG=<engine_log_path> added unless the caller gave a /LOG=<path>
// (which then becomes `engine_log_path`), and /RESTARTEXITCODE=3010 last.
std::vector<OsString> build_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                             OsString& engine_log_path);

}  // namespace velmo
