#pragma once

#include <cstdint>
#include <string>

#include "common/os_string.h"
#include "common/result.h"
#include "launcher/workspace.h"

namespace velmo {

inline constexpr std::string_view kMissingFileNameText = "Missing installer filename";

// Creates the run's folders, stages the payload, starts the engine, waits for
// it and classifies its outcome. May change `context.engine_log_path` only.
Result<std::uint32_t> run_engine(RunContext& context);

// The engine log followed by its silent companion, each only when it reads
// whole as UTF-8. Relative paths are where the engine, working in the run
// folder, put them.
std::string collect_log_text(OsStringView engine_log_path, OsStringView run_folder);

}  // namespace velmo
