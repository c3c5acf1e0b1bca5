#include "launcher/command_line.h"

#include <cstddef>

#include "engine/command_line/reading.h"
#include "engine/command_line/switches.h"

namespace velmo {
namespace {

bool is_blank(char16_t u) { return u == u' ' || u == u'\t'; }

// Where the program name ends: quotes only toggle quoting, backslashes have
// no meaning, the first space or tab outside quotes ends it.
std::size_t program_name_end(OsStringView line) {
  bool in_quotes = false;
  std::size_t i = 0;
  for (; i < line.size() && line[i] != u'\0'; ++i) {
    if (line[i] == u'"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && is_blank(line[i])) {
      break;
    }
  }
  return i;
}

}  // namespace

LauncherReading read_launcher_command_line(OsStringView line) {
  EngineParameters read = read_engine_parameters(line, program_name_end(line));
  return {std::move(read.parameters), std::move(read.ranges)};
}

bool is_silent_mode(const std::vector<OsString>& arguments) {
  return has_switch(arguments, SwitchMeaning::silent);
}

}  // namespace velmo
