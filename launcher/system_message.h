#pragma once

#include <cstdint>

#include "launcher/failure.h"

namespace velmo {

// The system's text for a Windows error code (FormatMessageW). A code with
// the NTSTATUS facility bit is looked up in ntdll's message table, without
// that bit, when ntdll is loaded.
SystemMessage system_message(std::uint32_t code);

}  // namespace velmo
