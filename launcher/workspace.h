#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/file_time.h"
#include "common/monotonic.h"
#include "common/os_string.h"
#include "common/result.h"
#include "common/run_context.h"

namespace velmo {

struct Workspace {
  RunContext context;
  uint128 run_timestamp = 0;  // nanoseconds since 1970, always ends in 00
};

// What workspace preparation reads from the system.
struct WorkspaceInputs {
  std::optional<OsString> local_app_data;  // empty when LOCALAPPDATA is unset
  std::uint64_t system_time = 0;           // FILETIME: 100 ns units since 1601
  std::uint32_t process_id = 0;
  // Bytes of the engine-name resource; empty when its lookup failed.
  std::optional<std::string_view> engine_name_resource;
  bool slice_flag = false;  // the second lookup of the engine-name resource
  MonotonicInstant start_instant;
  std::vector<OsString> launcher_arguments;
  OsString launcher_command_line;
  std::vector<UnitRange> launcher_argument_ranges;
};

inline constexpr std::string_view kDefaultEngineName = "setup.exe";

std::string make_run_id(std::uint32_t process_id, uint128 run_timestamp);

// Nanoseconds since 1970, or nothing when the FILETIME is earlier.
std::optional<uint128> unix_nanoseconds(std::uint64_t file_time);

// The name rule of launcher/engine_name.h, for a name that is valid UTF-8.
bool is_valid_engine_name(std::string_view name);
std::string engine_stem(std::string_view engine_name);
std::string slice_name(std::string_view engine_name);

// Works out every name of the run. Fails with a message error only.
Result<Workspace> prepare_workspace(const WorkspaceInputs& inputs);

}  // namespace velmo
