#pragma once

#include <cstdint>

#include "launcher/system.h"

namespace velmo {

inline constexpr std::u16string_view kInstanceLockName = u"Local\\VelmoOffice.Setup.Launcher.v1";

// The whole run from command line to exit code; the caller ends the process.
std::uint32_t run_launch_sequence(LauncherSystem& system);

}  // namespace velmo
