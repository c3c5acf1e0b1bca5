#pragma once

#include <vector>

#include "common/os_string.h"

namespace velmo {

// The engine's command line for CreateProcessW: the quoted engine path and
// the arguments quoted so that CommandLineToArgvW gives them back unchanged.
// The result ends in a zero unit, so its data() is a writable buffer.
OsString build_engine_command_line(OsStringView engine_path,
                                   const std::vector<OsString>& arguments);

}  // namespace velmo
