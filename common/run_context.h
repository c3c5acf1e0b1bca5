#pragma once

#include <vector>

#include "common/monotonic.h"
#include "common/os_string.h"
#include "common/unit_range.h"

namespace velmo {

// The product folder in LOCALAPPDATA, the launcher's work folder in it, and
// the engine's TEMP, a folder of that name in the run folder.
inline constexpr OsStringView kProductFolderName = u"VelmoOffice";
inline constexpr OsStringView kLauncherWorkFolderName = u"work/setup-launcher";
inline constexpr OsStringView kEngineTempFolderName = u"temp";

// Everything one engine run works with, in this member order. The launch
// sequence owns it; the engine run may only change `engine_log_path`.
struct RunContext {
  OsString engine_temp_folder;
  OsString logs_folder;
  OsString run_folder;
  OsString startup_stage_log_path;
  MonotonicInstant start_instant;
  std::vector<OsString> launcher_arguments;
  // The command line the arguments were read from, and where each stood.
  OsString launcher_command_line;
  std::vector<UnitRange> launcher_argument_ranges;
  OsString engine_log_path;
  OsString engine_path;
  bool slice_flag = false;
  OsString slice_path;
  // The launcher's silent mode: nobody is there to answer the engine.
  bool silent_mode = false;
};

}  // namespace velmo
