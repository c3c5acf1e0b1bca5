#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/os_string.h"
#include "common/process_identity.h"
#include "common/result.h"
#include "common/run_outcome.h"
#include "engine/start/process.h"

namespace velmo {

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

struct EngineWait {
  // A silent run: nobody is there to answer the engine's windows.
  bool watch_windows = false;
  // The run folder: a process whose image lies below it is the engine's.
  OsString run_folder;
  // Called with every window the watch answers, as it answers it.
  std::function<void(const AnsweredBox&)> answered;
};

// Waits until no process of the engine runs from the run folder: the
// program started, and whatever it started there (its second stage,
// unpacked into the run's TEMP). With `watch_windows`, it looks at the
// windows of every process of the engine's job a few times a second on
// this thread, once the engine has run for a moment, and answers or ends
// them by BoxWatch's rules. The wait's own failures are errors.
Result<EngineEnd> wait_for_engine(const EngineProcess& engine, const EngineWait& wait);

}  // namespace velmo
