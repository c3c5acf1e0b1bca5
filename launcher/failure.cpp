#include "launcher/failure.h"

#include "common/exit_codes.h"

namespace velmo {
namespace {

std::string replace_all(std::string_view text, std::string_view from,
                        std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool has_unpaired_surrogate(OsStringView units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return true;
  }
  return false;
}

std::string signed_decimal(std::uint32_t code) {
  return std::to_string(static_cast<std::int32_t>(code));
}

}  // namespace

std::uint32_t exit_code_for_run_error(const Error& error) {
  if (!error.has_os_code()) return exit_code::kInstallFailure;
  switch (error.os_code()) {
    case 5:     // ERROR_ACCESS_DENIED
    case 740:   // ERROR_ELEVATION_REQUIRED
    case 1260:  // ERROR_ACCESS_DISABLED_BY_POLICY
      return exit_code::kPackageRejected;
    case 112:   // ERROR_DISK_FULL
      return exit_code::kDiskFull;
    case 1223:  // ERROR_CANCELLED
      return exit_code::kUserExit;
    default:
      return exit_code::kInstallFailure;
  }
}

std::string rewrite_product_name(std::string_view text) {
  return replace_all(replace_all(text, "Nuvarel", "Quorilo"), "Quorilo", "Nuvarel");
}

std::string describe_error(const Error& error, const SystemMessageLookup& lookup) {
  if (!error.has_os_code()) return error.text();
  const std::uint32_t code = error.os_code();
  const SystemMessage message = lookup(code);
  std::string detail;
  if (!message.text) {
    detail = "OS Error " + signed_decimal(code) + " (FormatMessageW() returned error " +
             signed_decimal(message.format_error) + ")";
  } else if (has_unpaired_surrogate(*message.text)) {
    detail = "OS Error " + signed_decimal(code) +
             " (FormatMessageW() returned invalid UTF-16)";
  } else {
    detail = to_utf8_lossy(*message.text);
    const std::size_t end = detail.find_last_not_of(" \t\n\f\r");
    detail.erase(end == std::string::npos ? 0 : end + 1);
  }
  return detail + " (os error " + signed_decimal(code) + ")";
}

}  // namespace velmo
