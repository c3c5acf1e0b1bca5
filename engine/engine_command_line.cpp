#include "engine/engine_command_line.h"

#include <cstddef>

namespace velmo {
namespace {

void append_argument(OsString& line, OsStringView argument) {
  const bool quoted =
      argument.empty() || argument.find_first_of(u" \t") != OsStringView::npos;
  if (quoted) line.push_back(u'"');
  std::size_t backslashes = 0;  // directly preceding the current unit
  for (char16_t u : argument) {
    if (u == u'"') line.append(backslashes + 1, u'\\');
    line.push_back(u);
    backslashes = u == u'\\' ? backslashes + 1 : 0;
  }
  if (quoted) {
    // A closing quote after n backslashes needs them doubled.
    line.append(backslashes, u'\\');
    line.push_back(u'"');
  }
}

}  // namespace

OsString build_engine_command_line(OsStringView engine_path,
                                   const std::vector<OsString>& arguments) {
  OsString line;
  line.push_back(u'"');
  line.append(engine_path);
  line.push_back(u'"');
  for (const OsString& argument : arguments) {
    line.push_back(u' ');
    append_argument(line, argument);
  }
  line.push_back(u'\0');
  return line;
}

}  // namespace velmo
