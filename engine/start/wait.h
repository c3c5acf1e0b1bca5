#pragma once

#include <cstdint>
#include <optional>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_handles.h"
#include "common/run_outcome.h"
#include "engine/start/process.h"

namespace velmo {

struct EngineEnd {
  std::uint32_t exit_code = 0;
  // Set when the watch ended the engine's "Setup Needs the Next Disk"
  // prompt, which nobody can answer in a silent run and /SUPPRESSMSGBOXES
  // does not.
  std::optional<DecidedByDiskPrompt> disk_prompt;
};

// Waits until the engine process has ended. With `watch_prompts` (a silent
// run) it reads what the engine appends to its log meanwhile, on this
// thread, a few times a second: once the engine asks for a disk, it
// answers the prompt as a person would, Escape on it and Yes to the
// engine's "Exit Setup?", so that the engine rolls back; a prompt still
// there after a few seconds is ended with the engine's processes (the job
// `engine` has, else the process itself). The engine log is the run's own
// through the handle it holds, or the one the caller named, opened once it
// is there and read from the header of the engine at `engine_path` on.
// The wait's own failures are errors.
Result<EngineEnd> wait_for_engine(const EngineProcess& engine, bool watch_prompts, OsStringView engine_path,
                                  OsStringView engine_log_path, OsStringView run_folder, const RunHandles& handles);

}  // namespace velmo
