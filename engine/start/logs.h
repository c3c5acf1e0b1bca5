#pragma once

#include <string_view>

#include "common/os_string.h"
#include "common/relative_file.h"
#include "common/result.h"
#include "common/run_context.h"
#include "common/run_handles.h"
#include "engine/outcome/log_scan.h"

namespace velmo {

inline constexpr std::string_view kEngineLogTakenText =
    "A file already stands at the engine log's name; setup writes its log only into a new file of its own";

// The default engine log and its companion ("<log>.silent.log"), created by
// the launcher before the engine starts, as new files in the held logs
// folder: anything already at either name (a run id never repeats, so only
// something planted) ends the run with the log-taken message, and nothing is
// written through it. When elevated each gets the private security of a log
// (engine/folders/private.h): nothing for the user while the engine runs.
// Both are held in `handles` until the removal, with the sharing the engine's own open needs (it opens its log for reading
// and writing, sharing reading only, and keeps it open) and no delete
// sharing. Other errors are those of the creation.
Status create_engine_logs(const HeldFolder& logs_folder, OsStringView log_name, RunHandles& handles,
                          const FileCalls& calls = windows_file_calls());

// A /LOG= the caller gave (`engine_log_path`, a relative one already where
// the engine writes it): its folder must exist, or the engine writes no log
// and fails without a word; then the run ends with the missing-folder
// message. An empty path, or a folder that cannot be told, is left to the
// engine.
Status check_caller_log_folder(OsStringView engine_log_path);

// Scans the engine log, then its companion: the run's own through the
// handles it holds, never by a name that could be re-pointed; a log the
// caller named with /LOG= by its path, relative paths where the engine,
// working in the run folder, wrote them.
LogMarkerScan scan_engine_logs(OsStringView engine_log_path, OsStringView run_folder, const RunHandles& handles);

// Lets go of the run's own logs, once the engine has ended: when elevated,
// each is opened to the user's reading through its hold; the companion is
// removed instead when it is still empty, through a handle opened in the
// held logs folder (payload/file_removal.h) and only when that handle is on
// the file the run created. Failures are dropped.
void release_engine_logs(const RunContext& context, RunHandles& handles,
                         const FileCalls& calls = windows_file_calls());

}  // namespace velmo
