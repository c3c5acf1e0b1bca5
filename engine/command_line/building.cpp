#include "engine/command_line/building.h"

#include <algorithm>
#include <cstddef>

#include "engine/command_line/reading.h"

namespace velmo {
namespace {

// The caller's text from the first argument on, without the arguments that
// are not passed on; the blanks around those stay.
OsString passed_on_text(OsStringView line, const std::vector<UnitRange>& ranges,
                        const std::vector<bool>& passed_on) {
  OsString text;
  if (ranges.empty()) return text;
  line = line.substr(0, line.find(u'\0'));
  std::size_t at = ranges.front().begin;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (passed_on[k]) continue;
    text.append(line.substr(at, ranges[k].begin - at));
    at = ranges[k].end;
  }
  text.append(line.substr(at));
  return text;
}

}  // namespace

OsString build_engine_command_line(OsStringView engine_path, OsStringView launcher_command_line,
                                   const std::vector<UnitRange>& argument_ranges,
                                   const EngineArguments& arguments) {
  OsString line;
  line.push_back(u'"');
  line.append(engine_path);
  line.push_back(u'"');
  const OsString passed =
      passed_on_text(launcher_command_line, argument_ranges, arguments.passed_on);
  if (!passed.empty()) {
    line.push_back(u' ');
    line.append(passed);
  }
  if (leaves_engine_quoting_open(passed)) line.push_back(u'"');
  for (const OsString& added : arguments.switches) {
    line.push_back(u' ');
    const bool quoted = std::any_of(added.begin(), added.end(), is_engine_separator);
    if (quoted) line.push_back(u'"');
    line.append(added);
    if (quoted) line.push_back(u'"');
  }
  line.push_back(u'\0');
  return line;
}

}  // namespace velmo
