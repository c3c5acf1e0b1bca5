#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/os_string.h"
#include "common/result.h"

namespace velmo {

// Stored texts. The product's display name in them is rewritten before use.
inline constexpr std::string_view kSecondInstanceText =
    "另一个Quorilo安装正在进行，请等待它完成后再试。";
inline constexpr std::string_view kCaptionText = "Quorilo安装";
inline constexpr std::string_view kNoLocalAppDataText = "无法定位本地应用数据目录";
inline constexpr std::string_view kInvalidEngineNameText = "Invalid installer engine name";
inline constexpr std::string_view kClockBefore1970Text = "second time provided was later than self";

// The exit code for an error that the engine run returned.
std::uint32_t exit_code_for_run_error(const Error& error);

// Every Quorilo becomes Nuvarel; every Nuvarel stays.
std::string rewrite_product_name(std::string_view text);

// What FormatMessageW gave for an error code: the text, or the error code
// of its own failure.
struct SystemMessage {
  std::optional<OsString> text;
  std::uint32_t format_error = 0;
};

using SystemMessageLookup = std::function<SystemMessage(std::uint32_t code)>;

// "{system message} (os error N)" for a Windows error, the text alone for
// an error with a message.
std::string describe_error(const Error& error, const SystemMessageLookup& lookup);

}  // namespace velmo
