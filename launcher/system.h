#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_outcome.h"
#include "launcher/failure.h"
#include "launcher/workspace.h"
#include "payload/resource_view.h"

namespace velmo {

enum class LockAcquisition { owned, held_elsewhere };

// What the launch sequence asks of Windows. One implementation calls the
// system; tests drive the sequence through a fake where Wine cannot produce
// a case.
class LauncherSystem {
 public:
  virtual ~LauncherSystem() = default;

  virtual OsString command_line() = 0;
  virtual MonotonicInstant monotonic_now() = 0;
  // Creates the named mutex with initial ownership. A handle that turns out
  // to name a mutex held elsewhere is closed at once, never owned.
  virtual Result<LockAcquisition> acquire_instance_lock() = 0;
  virtual void release_instance_lock() = 0;
  virtual std::optional<OsString> environment_variable(OsStringView name) = 0;
  virtual Result<OsString> full_path(OsStringView path) = 0;  // GetFullPathNameW
  virtual std::uint64_t system_time() = 0;  // FILETIME units
  virtual std::uint32_t process_id() = 0;
  virtual Result<ResourceView> load_resource(std::uint16_t id) = 0;
  virtual Result<EngineOutcome> run_engine(RunContext& context) = 0;
  virtual void append_line(OsStringView path, std::string_view text) = 0;
  virtual void remove_staged_payload(const RunContext& context) = 0;
  // Removes what earlier runs staged in the launcher work folder and could
  // not remove, through the folders this run still holds; then lets go of
  // them. Failures are dropped.
  virtual void sweep_stale_runs(const RunContext& context) = 0;
  virtual SystemMessage system_message(std::uint32_t code) = 0;
  virtual void show_message_box(std::string_view text, std::string_view caption) = 0;
};

}  // namespace velmo
