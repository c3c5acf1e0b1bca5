#include "engine/command_line/limit.h"

#include <algorithm>

namespace velmo {

std::size_t caller_text_units(OsStringView launcher_command_line, const std::vector<UnitRange>& argument_ranges) {
  if (argument_ranges.empty()) return 0;
  const std::size_t end = std::min(launcher_command_line.find(u'\0'), launcher_command_line.size());
  const std::size_t begin = argument_ranges.front().begin;
  return begin < end ? end - begin : 0;
}

bool caller_text_fits(OsStringView launcher_command_line, const std::vector<UnitRange>& argument_ranges) {
  return caller_text_units(launcher_command_line, argument_ranges) <= kLongestCallerText;
}

}  // namespace velmo
