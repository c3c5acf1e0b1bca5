#pragma once

#include <functional>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_outcome.h"
#include "engine/outcome/engine_end.h"
#include "engine/start/process.h"

namespace velmo {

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
