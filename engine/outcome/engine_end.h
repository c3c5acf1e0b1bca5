#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/process_identity.h"
#include "common/run_outcome.h"
#include "engine/outcome/log_scan.h"

namespace velmo {

// How the engine's run ended, as the wait saw it.
struct EngineEnd {
  std::uint32_t exit_code = 0;  // of the program the launcher started
  // That program ended while its second stage (a process it started, from
  // the run folder) still ran: its code is not the engine's answer.
  bool first_stage_ended_early = false;
  // What the watch of a silent run did (engine/watch/boxes.h).
  bool answered_box = false;
  bool disk_prompt_cancelled = false;
  std::optional<DecidedByBox> ended_by;  // the box that made it end the processes
  // The processes of the engine's group still running once the engine has
  // ended: programs the setup started elsewhere without waiting for them.
  std::vector<ProcessIdentity> left_running;
};

// The launcher's exit code for an engine that ran and ended so, with its
// logs. What the launcher did about a window, and a first stage that ended
// before its engine, fail the run whatever the engine's code: the
// installation did not complete as the engine would have had it. A cancel
// that follows the launcher's default answer to a box is nobody's. With
// `help`, the engine showed its help text and installed nothing, whatever
// it exited with.
EngineOutcome decide_run_outcome(const EngineEnd& end, const LogMarkerScan& logs, bool help);

}  // namespace velmo
