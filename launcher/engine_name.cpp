#include "launcher/engine_name.h"

#include <array>

#include "common/os_string.h"

namespace velmo {
namespace {

// Windows takes these as devices, with or without an extension (con.exe,
// con.setup.exe) and with spaces before the dot; "¹", "²", "³" as
// superscript digits of COM and LPT too.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (ascii_equal_ignore_case(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view kind = base.substr(0, 3);
  if (!ascii_equal_ignore_case(kind, "COM") && !ascii_equal_ignore_case(kind, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

std::optional<EngineNameFault> engine_name_fault(std::string_view name) {
  // A name that ends in ".exe" ends in neither a dot nor a space, which
  // Windows would strip.
  if (!name.ends_with(".exe")) return EngineNameFault::not_exe;
  if (name.find_first_of("/:\\") != std::string_view::npos) return EngineNameFault::separator;
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) return EngineNameFault::reserved_character;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return EngineNameFault::control_character;
  }
  if (is_device_name(name)) return EngineNameFault::device_name;
  if (to_os_string(name).size() > kLongestEngineNameUnits) return EngineNameFault::too_long;
  return std::nullopt;
}

std::string describe_engine_name_fault(EngineNameFault fault) {
  switch (fault) {
    case EngineNameFault::not_exe:
      return "it does not end in .exe (lower case)";
    case EngineNameFault::separator:
      return "it holds a /, : or \\, which make it a path";
    case EngineNameFault::reserved_character:
      return "it holds a <, >, \", |, ? or *, which Windows refuses in a file name (\"Invalid name\")";
    case EngineNameFault::control_character:
      return "it holds a control character, which Windows refuses in a file name";
    case EngineNameFault::device_name:
      return "its part before the first dot is a Windows device name (CON, PRN, AUX, NUL, COM0 to COM9, "
             "LPT0 to LPT9, in any case), which Windows opens as the device (\"Bad device type\")";
    case EngineNameFault::too_long:
      return "it is longer than " + std::to_string(kLongestEngineNameUnits) +
             " UTF-16 units, the most that leaves room for a LOCALAPPDATA of " +
             std::to_string(kLocalAppDataBudgetUnits) +
             " units (C:\\Users\\<the longest profile folder>\\AppData\\Local): the engine's loader starts it "
             "again from <run folder>\\temp\\is-XXXXX.tmp\\, and no program starts from a path of 260 units or "
             "more (\"File name is too long\")";
  }
  return "";
}

}  // namespace velmo
