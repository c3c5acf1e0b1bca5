#pragma once

#include <string_view>

#include "common/monotonic.h"
#include "common/os_string.h"
#include "common/run_handles.h"

namespace velmo {

// Appends `text` and a line feed to the file `name` in a held folder,
// creating it, through the folder's handle. A link at the file's own name is
// not followed, and a file with more than one name (a hard link) is not
// written: such a line is dropped. Best effort: every failure is dropped.
void append_line(const HeldFolder& folder, OsStringView name, std::string_view text);

// The same for a file given by its path: only into a folder the run holds,
// found by the folder's path; a line for any other folder is dropped.
void append_line(const RunHandles& handles, OsStringView path, std::string_view text);

// Appends the stage record for the present moment to the stage log.
void record_stage(const RunHandles& handles, OsStringView stage_log_path, MonotonicInstant start,
                  std::string_view stage);

}  // namespace velmo
