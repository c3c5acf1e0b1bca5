#pragma once

#include <cstdint>
#include <string_view>

#include "common/run_context.h"
#include "engine/run.h"

namespace velmo {

inline constexpr std::string_view kMissingFileNameText = "Missing installer filename";

// Creates the run's folders, stages the payload, starts the engine, waits for
// it and classifies its outcome: the launcher's exit code, the engine's, and
// what decided. A silent run that asks for the engine's help ends before
// staging, with no engine started. Hands back the run, whatever step it
// ended at: its report (with the engine log path it read, or the error of
// the step that failed) and what it still holds, for the steps after the
// engine (engine/run.h). `context` is lent for the run's whole life.
EngineRun run_engine(const RunContext& context);

}  // namespace velmo
