#pragma once

#include <cstdint>

// The process exit codes the launcher can end with, named after the
// standard Windows error codes they are.
namespace velmo::exit_code {

inline constexpr std::uint32_t kSuccess = 0;                // ERROR_SUCCESS
inline constexpr std::uint32_t kDiskFull = 112;             // ERROR_DISK_FULL
inline constexpr std::uint32_t kUserExit = 1602;            // ERROR_INSTALL_USEREXIT
inline constexpr std::uint32_t kInstallFailure = 1603;      // ERROR_INSTALL_FAILURE
inline constexpr std::uint32_t kAlreadyRunning = 1618;      // ERROR_INSTALL_ALREADY_RUNNING
inline constexpr std::uint32_t kPackageRejected = 1625;     // ERROR_INSTALL_PACKAGE_REJECTED
inline constexpr std::uint32_t kProductVersion = 1638;      // ERROR_PRODUCT_VERSION
inline constexpr std::uint32_t kInvalidCommandLine = 1639;  // ERROR_INVALID_COMMAND_LINE
inline constexpr std::uint32_t kRebootRequired = 3010;      // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr std::uint32_t kFailRebootRequired = 3017;  // ERROR_FAIL_REBOOT_REQUIRED

}  // namespace velmo::exit_code
