// Input: decode_units (fuzz_support.h) units cut at zero units: engine path (its quotes dropped), default engine log path, then the launcher arguments.
//
// The engine argument list follows its rules; the command line built from
// it (and from the raw launcher arguments) ends in exactly one zero unit,
// starts with the quoted path, never holds two quotes in a row inside
// quoting, and splits back into exactly the path and the list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/arguments.h"
#include "engine/engine_command_line.h"
#include "fuzz/fuzz_support.h"
#include "launcher/command_line.h"

namespace {

using namespace velmo;
using velmo::fuzz::check;

bool equal_folding_ascii(OsStringView units, std::u16string_view lower) {
  if (units.size() != lower.size()) return false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= u'A' && u <= u'Z') u += u'a' - u'A';
    if (u != lower[i]) return false;
  }
  return true;
}

OsString without_lone_surrogates(OsStringView units) {
  OsString out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(u);
      out.push_back(units[++i]);
    } else {
      out.push_back(u >= 0xD800 && u <= 0xDFFF ? char16_t{0xFFFD} : u);
    }
  }
  return out;
}

OsString strip_outer_quotes(OsStringView text) {
  while (!text.empty() && text.front() == u'"') text.remove_prefix(1);
  while (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  return OsString(text);
}

std::vector<OsString> expected_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                                OsString& log_path) {
  std::vector<OsString> out;
  bool given = false;
  for (const OsString& argument : launcher_arguments) {
    if (equal_folding_ascii(argument, u"/log")) continue;
    if (argument.size() >= 5 && equal_folding_ascii(OsStringView(argument).substr(0, 5), u"/log=")) {
      log_path = without_lone_surrogates(strip_outer_quotes(OsStringView(argument).substr(5)));
      given = true;
    }
    out.push_back(argument);
  }
  if (!given) out.push_back(u"/LOG=" + without_lone_surrogates(log_path));
  out.push_back(u"/RESTARTEXITCODE=3010");
  return out;
}

void check_round_trip(const OsString& path, const std::vector<OsString>& list) {
  OsString line = build_engine_command_line(path, list);
  check(!line.empty() && line.back() == u'\0', "the line ends in a zero unit", line);
  check(std::count(line.begin(), line.end(), u'\0') == 1, "exactly one zero unit", line);
  line.pop_back();
  check(line.size() >= path.size() + 2 && line.front() == u'"' && line[path.size() + 1] == u'"' &&
            OsStringView(line).substr(1, path.size()) == path,
        "the line starts with the quoted path", line);

  const std::vector<OsString> split = split_command_line(line);
  if (split != list) fuzz::fail("split of the built line differs from the list", line, fuzz::joined(split));
  const fuzz::ReferenceSplit reference = fuzz::reference_split(line);
  check(reference.program == path, "the program name is not the path", line, reference.program);
  if (reference.arguments != list) {
    fuzz::fail("the reference split differs from the list", line, fuzz::joined(reference.arguments));
  }
  check(!reference.doubled_quote_in_quotes, "two quotes in a row inside quoting", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<OsString> pieces = fuzz::split_at_zero(fuzz::decode_units(data, size));
  OsString path = pieces[0];
  std::erase(path, u'"');
  const OsString default_log = pieces.size() > 1 ? pieces[1] : OsString();
  const std::vector<OsString> launcher_arguments(pieces.begin() + std::min<std::size_t>(2, pieces.size()),
                                                 pieces.end());

  OsString log_path = default_log;
  const std::vector<OsString> engine_arguments = build_engine_arguments(launcher_arguments, log_path);
  OsString expected_log = default_log;
  const std::vector<OsString> expected = expected_engine_arguments(launcher_arguments, expected_log);
  check(engine_arguments == expected, "engine argument list", engine_arguments, expected);
  check(log_path == expected_log, "engine log path", log_path, expected_log);

  check_round_trip(path, engine_arguments);
  check_round_trip(path, launcher_arguments);
  return 0;
}
