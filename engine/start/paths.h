#pragma once

#include <cstddef>
#include <optional>

#include "common/os_string.h"

namespace velmo {

// No program starts from a path this long or longer (units, the
// terminating zero included).
inline constexpr std::size_t kMaxPathUnits = 260;
// "\is-XXXXX.tmp\": the engine's folder in TEMP, with five random
// characters in every engine from 6.0.5 to 6.4.1.
inline constexpr std::size_t kEngineTempFolderUnits = 14;

// What the elevated engine is started with, taken from the folders the run
// holds rather than from the text of LOCALAPPDATA, which is the user's to
// change: each folder's final path (links resolved, as GetFinalPathNameByHandleW
// gives it), in the plain form where that names the same folder, and the
// fixed name below it.

// The final paths of the held folders, as GetFinalPathNameByHandleW gives them.
struct HeldFinalPaths {
  OsString engine_temp_folder;
  OsString logs_folder;
  OsString run_folder;
};

struct EngineStartPaths {
  OsString run_folder;        // the final path, held from the volume root down for the start
  OsString working_folder;    // the run folder, plain where it fits
  OsString engine_path;       // in the working folder
  OsString temp_folder;       // TEMP, TMP and TMPDIR
  OsString default_log_path;  // the default /LOG=
};

// The paths for an engine named `engine_name` and a default log named
// `default_log_name`. Nothing when a final path has no root to hold from.
std::optional<EngineStartPaths> engine_start_paths(const HeldFinalPaths& held, OsStringView engine_name,
                                                   OsStringView default_log_name);

// Whether the engine can run from these paths: CreateProcessW takes neither
// an image path of 260 units or more nor a longer working directory (Wine
// even corrupts its heap on such a path), and the engine's loader starts
// its second stage from a copy in a folder of its own in TEMP,
// TEMP\is-XXXXX.tmp\<engine name, .tmp for .exe>, which unpacks its helpers
// into another such folder (_isetup\_setup64.tmp, _isetup\_iscrypt.dll): a
// path of 260 or more there leaves a silent run waiting for ever.
bool engine_can_start_from(const EngineStartPaths& paths, OsStringView engine_name);

}  // namespace velmo
