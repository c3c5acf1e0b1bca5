#pragma once

#include <cstdint>
#include <string_view>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_context.h"
#include "common/run_handles.h"
#include "common/run_outcome.h"

namespace velmo {

inline constexpr std::string_view kMissingFileNameText = "Missing installer filename";

// Creates the run's folders, stages the payload, starts the engine, waits for
// it and classifies its outcome: the launcher's exit code, the engine's, and
// what decided. A silent run that asks for the engine's help ends before
// staging, with no engine started. May change `context.engine_log_path`
// only, to the path the engine log is read from. What it holds stays in
// `handles` for the results line and the removal.
Result<EngineOutcome> run_engine(RunContext& context, RunHandles& handles);

}  // namespace velmo
