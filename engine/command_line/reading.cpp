#include "engine/command_line/reading.h"

#include <algorithm>
#include <cstddef>

namespace velmo {
namespace {

OsStringView up_to_zero(OsStringView line) { return line.substr(0, line.find(u'\0')); }

void skip_separators(OsStringView line, std::size_t& at) {
  while (at < line.size() && is_engine_separator(line[at])) ++at;
}

// One parameter from `at`; `at` ends at the unit that ended it.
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
  return parameter;
}

}  // namespace

bool is_engine_separator(char16_t unit) { return unit != 0 && unit <= u' '; }

EngineReading read_engine_command_line(OsStringView line) {
  line = up_to_zero(line);
  std::size_t at = 0;
  EngineReading reading;
  reading.program = read_parameter(line, at);
  reading.parameters = read_engine_parameters(line, at).parameters;
  return reading;
}

EngineParameters read_engine_parameters(OsStringView line, std::size_t from) {
  line = up_to_zero(line);
  std::size_t at = std::min(from, line.size());
  EngineParameters read;
  skip_separators(line, at);
  while (at < line.size()) {
    const std::size_t begin = at;
    read.parameters.push_back(read_parameter(line, at));
    read.ranges.push_back({begin, at});
    skip_separators(line, at);
  }
  return read;
}

bool leaves_engine_quoting_open(OsStringView text) {
  return std::count(text.begin(), text.end(), u'"') % 2 == 1;
}

}  // namespace velmo
