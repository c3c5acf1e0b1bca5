#pragma once

#include <string_view>

#include "common/os_string.h"
#include "common/monotonic.h"

namespace velmo {

// Appends `text` and a line feed to the file, creating it. Best effort:
// every failure is dropped.
void append_line(const OsString& path, std::string_view text);

// Appends the stage record for the present moment to the stage log.
void record_stage(const OsString& stage_log_path, MonotonicInstant start,
                  std::string_view stage);

}  // namespace velmo
