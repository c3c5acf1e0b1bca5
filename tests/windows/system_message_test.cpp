// The system message lookup under Wine (or Windows): what the launcher
// shows for a Windows error code.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/failure.h"
#include "launcher/system_message.h"

namespace velmo {
namespace {

// The system's own text for a plain Windows error, as the reference.
std::string system_text(DWORD code) {
  wchar_t buffer[2048];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, buffer, 2048, nullptr);
  EXPECT_NE(length, 0u) << "no system text for " << code;
  std::string text = to_utf8_lossy(OsStringView(reinterpret_cast<const char16_t*>(buffer), length));
  while (!text.empty() && std::string(" \t\n\f\r").find(text.back()) != std::string::npos) text.pop_back();
  return text;
}

TEST(SystemMessage, PlainCodeGetsTheSystemText) {
  EXPECT_EQ(describe_error(Error::os(ERROR_ACCESS_DENIED), system_message),
            system_text(ERROR_ACCESS_DENIED) + " (os error 5)");
}

// 0x10000005: the NTSTATUS facility bit over ERROR_ACCESS_DENIED. The text
// is found for the code without the bit; the code with it has none.
TEST(SystemMessage, NtStatusFacilityCodeIsLookedUpWithoutTheBit) {
  const SystemMessage found = system_message(0x10000005);
  ASSERT_TRUE(found.text) << "FormatMessageW failed with " << found.format_error;
  EXPECT_EQ(describe_error(Error::os(0x10000005), system_message),
            system_text(ERROR_ACCESS_DENIED) + " (os error 268435461)");
}

TEST(SystemMessage, CodeWithoutTextGivesTheFallback) {
  // The customer bit: no system message has such a code.
  const std::string text = describe_error(Error::os(0x20000005), system_message);
  EXPECT_EQ(text.rfind("OS Error 536870917 (FormatMessageW() returned error ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(") (os error 536870917)")) << text;
}

}  // namespace
}  // namespace velmo
