#include "engine/engine_reading.h"

#include <algorithm>
#include <cstddef>

namespace velmo {
namespace {

OsStringView up_to_zero(OsStringView line) { return line.substr(0, line.find(u'\0')); }

void skip_separators(OsStringView line, std::size_t& at) {
  while (at < line.size() && is_engine_separator(line[at])) ++at;
}

// One parameter from `at`; `at` ends past it and the separators after it.
OsString read_parameter(OsStringView line, std::size_t& at) {
  OsString parameter;
  bool quoting = false;
  for (; at < line.size() && (quoting || !is_engine_separator(line[at])); ++at) {
    if (line[at] == u'"') {
      quoting = !quoting;
    } else {
      parameter.push_back(line[at]);
    }
  }
  skip_separators(line, at);
  return parameter;
}

std::vector<OsString> read_remaining(OsStringView line, std::size_t at) {
  std::vector<OsString> parameters;
  while (at < line.size()) parameters.push_back(read_parameter(line, at));
  return parameters;
}

}  // namespace

bool is_engine_separator(char16_t unit) { return unit != 0 && unit <= u' '; }

EngineReading read_engine_command_line(OsStringView line) {
  line = up_to_zero(line);
  std::size_t at = 0;
  EngineReading reading;
  reading.program = read_parameter(line, at);
  reading.parameters = read_remaining(line, at);
  return reading;
}

bool leaves_engine_quoting_open(OsStringView text) {
  return std::count(text.begin(), text.end(), u'"') % 2 == 1;
}

}  // namespace velmo
