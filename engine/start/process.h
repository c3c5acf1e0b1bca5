#pragma once

#include <windows.h>

#include <functional>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_context.h"
#include "common/run_handles.h"
#include "common/unique_handle.h"
#include "engine/start/paths.h"

namespace velmo {

// The paths the engine is started with, from the final paths of the
// folders `handles` holds (engine/start/paths.h); the names below them are
// the context's. Called before a /LOG= of the launcher's is applied: the
// default log's name is that of the context's engine log path.
Result<EngineStartPaths> held_start_paths(const RunContext& context, const RunHandles& handles);

struct EngineProcess {
  UniqueHandle process;
  UniqueHandle thread;
  UniqueHandle job;  // the engine's processes, when they are tracked
};

// What the engine is started with.
struct EngineStartRequest {
  const EngineStartPaths& paths;
  const HeldFolder& run_folder;  // the folder the engine is staged in
  // The run holds every folder from the volume root to `run_folder`
  // already (engine/folders/path_hold.h).
  bool path_held_from_root = false;
  const StagedFile& engine_file;  // staged and held
  OsString command_line;          // CreateProcessW writes to it
  const OsString& environment_block;
};

// Starts the staged engine `engine_file`, held in `run_folder`, from `paths`,
// and lets it run only once its image is known to be that file; otherwise
// ends it before it runs, and the error is the refused-image message. The
// engine runs in a job of its own, so that the processes it starts can be
// found, waited for and, in a silent run, ended; a job that cannot be made
// leaves it untracked. With the path held from the volume root, the start
// only checks that the path still leads to `run_folder`; otherwise it holds
// the folders itself for the start.
Result<EngineProcess> start_engine(EngineStartRequest request);

// Ends a process that was created suspended and never let run, and waits
// until it is gone, so that nothing of it outlives the refusal: Windows ends
// a process asynchronously. The calls are TerminateProcess and
// WaitForSingleObject, or stand-ins in tests (Wine ends a suspended process
// before TerminateProcess returns, so only they can show the wait).
struct ProcessEnding {
  std::function<BOOL(HANDLE, UINT)> terminate;
  std::function<DWORD(HANDLE, DWORD)> wait;
};
void end_unstarted(HANDLE process, const ProcessEnding& calls);
void end_unstarted(HANDLE process);

}  // namespace velmo
