#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_context.h"
#include "engine/run.h"
#include "launcher/failure.h"
#include "payload/resource_view.h"

namespace velmo {

// The single-instance lock while this run owns it.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  virtual void release() = 0;
};

// What the launch sequence asks of Windows. One implementation calls the
// system; tests drive the sequence through a fake where Wine cannot produce
// a case. It keeps nothing of a run: what a run holds, the lock and the
// engine run hand back as objects of their own.
class LauncherSystem {
 public:
  virtual ~LauncherSystem() = default;

  virtual OsString command_line() = 0;
  virtual MonotonicInstant monotonic_now() = 0;
  // Creates the named mutex with initial ownership: the lock, or nothing
  // when another launcher holds it. A handle that turns out to name a mutex
  // held elsewhere is closed at once, never owned.
  virtual Result<std::unique_ptr<InstanceLock>> acquire_instance_lock() = 0;
  virtual std::optional<OsString> environment_variable(OsStringView name) = 0;
  virtual Result<OsString> full_path(OsStringView path) = 0;  // GetFullPathNameW
  virtual std::uint64_t system_time() = 0;  // FILETIME units
  virtual std::uint32_t process_id() = 0;
  virtual Result<ResourceView> load_resource(std::uint16_t id) = 0;
  // The engine run (engine/run_engine.h): its report, and what it holds for
  // the steps after the engine.
  virtual EngineRun run_engine(const RunContext& context) = 0;
  virtual SystemMessage system_message(std::uint32_t code) = 0;
  virtual void show_message_box(std::string_view text, std::string_view caption) = 0;
};

}  // namespace velmo
