#include "engine/outcome/engine_end.h"

#include <string>

#include "common/exit_codes.h"

namespace velmo {

EngineOutcome decide_run_outcome(const EngineEnd& end, const LogMarkerScan& logs, bool help) {
  const std::uint32_t code = end.exit_code;
  if (help) return {exit_code::kInvalidCommandLine, code, DecidedByHelp{}};
  if (end.disk_prompt_cancelled) {
    return {exit_code::kInstallFailure, code,
            DecidedByDiskPrompt{logs.asked_slice().value_or(std::string()), end.ended_by.has_value()}};
  }
  if (end.ended_by) return {exit_code::kInstallFailure, code, *end.ended_by};
  if (end.first_stage_ended_early) return {exit_code::kInstallFailure, code, DecidedByFirstStageEnded{}};
  const EngineOutcome outcome = logs.outcome(code);
  if (outcome.exit_code == exit_code::kUserExit && end.answered_box) {
    return {exit_code::kInstallFailure, code, DecidedByAnsweredBoxCancel{}};
  }
  return outcome;
}

}  // namespace velmo
