#include <windows.h>

#include <vector>

#include "common/win32.h"
#include "launcher/system_message.h"

namespace velmo {
namespace {

// Bit set in NTSTATUS-derived codes whose text lives in ntdll's message table.
constexpr std::uint32_t kNtStatusFacilityBit = 0x10000000;
constexpr DWORD kMessageBufferUnits = 2048;

}  // namespace

SystemMessage system_message(std::uint32_t code) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  DWORD message_id = code;
  if ((code & kNtStatusFacilityBit) != 0) {
    source = GetModuleHandleW(L"ntdll.dll");
    if (source != nullptr) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
      message_id = code & ~kNtStatusFacilityBit;
    }
  }
  std::vector<wchar_t> buffer(kMessageBufferUnits);
  const DWORD length = FormatMessageW(flags, source, message_id, 0, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr);
  if (length == 0) return {std::nullopt, GetLastError()};
  return {from_wide(buffer.data(), length), 0};
}

}  // namespace velmo
