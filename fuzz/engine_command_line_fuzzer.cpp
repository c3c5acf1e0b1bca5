// Input: decode_units (fuzz_support.h) units cut at zero units: engine path and default engine log path (quotes
// dropped from both), then the launcher's whole command line (its further zero units read as spaces).
//
// The engine argument list follows its rules. The command line built from it
// ends in exactly one zero unit and starts with the quoted path; the engine's
// reading of it (the reference, checked against a second reader) is the path,
// then what the engine reads from the caller's line with the units of the
// bare /LOG arguments cut out (where the caller's program name is read alike
// by both rules: what it reads from the caller's line itself), then the two
// switches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/arguments.h"
#include "engine/engine_command_line.h"
#include "engine/engine_reading.h"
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

std::vector<OsString> list_of(const std::vector<OsString>& launcher_arguments, const EngineArguments& built) {
  std::vector<OsString> list;
  for (std::size_t k = 0; k < launcher_arguments.size(); ++k) {
    if (built.passed_on[k]) list.push_back(launcher_arguments[k]);
  }
  list.insert(list.end(), built.switches.begin(), built.switches.end());
  return list;
}

// Whether the program name ends at the same unit for the launcher's split
// and for the engine: no separator of the engine's but space and tab in it
// outside quotes.
bool program_name_read_alike(OsStringView line) {
  bool quoting = false;
  for (char16_t u : line) {
    if (u == u'"') quoting = !quoting;
    if (!quoting && (u == u' ' || u == u'\t')) return true;
    if (!quoting && is_engine_separator(u)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<OsString> pieces = fuzz::split_at_zero(fuzz::decode_units(data, size));
  OsString path = pieces[0];
  std::erase(path, u'"');
  OsString default_log = pieces.size() > 1 ? pieces[1] : OsString();
  std::erase(default_log, u'"');
  OsString line;
  for (std::size_t k = 2; k < pieces.size(); ++k) line += (k > 2 ? u" " : u"") + pieces[k];

  const SplitCommandLine split = split_command_line_with_ranges(line);
  OsString log_path = default_log;
  const EngineArguments engine_arguments = build_engine_arguments(split.arguments, log_path);
  check(engine_arguments.passed_on.size() == split.arguments.size(), "one mark per argument", line);
  OsString expected_log = default_log;
  const std::vector<OsString> expected = expected_engine_arguments(split.arguments, expected_log);
  check(list_of(split.arguments, engine_arguments) == expected, "engine argument list",
        list_of(split.arguments, engine_arguments), expected);
  check(log_path == expected_log, "engine log path", log_path, expected_log);
  const std::size_t passed_on =
      std::count(engine_arguments.passed_on.begin(), engine_arguments.passed_on.end(), true);
  const std::vector<OsString> switches(expected.begin() + passed_on, expected.end());

  OsString built = build_engine_command_line(path, line, split.ranges, engine_arguments);
  check(!built.empty() && built.back() == u'\0', "the line ends in a zero unit", built);
  check(std::count(built.begin(), built.end(), u'\0') == 1, "exactly one zero unit", built);
  built.pop_back();
  check(built.size() >= path.size() + 2 && built.front() == u'"' && built[path.size() + 1] == u'"' &&
            OsStringView(built).substr(1, path.size()) == path,
        "the line starts with the quoted path", built);

  const EngineReading reading = read_engine_command_line(built);
  const fuzz::ReferenceEngineReading second = fuzz::reference_engine_reading(built);
  check(reading.program == second.program, "the two readers differ on the program", built, second.program);
  check(reading.parameters == second.parameters, "the two readers differ", reading.parameters, second.parameters);
  check(reading.program == path, "the engine does not read the path", built, reading.program);

  // The caller's line without the units of the bare /LOG arguments, as the
  // independent splitter places them.
  const fuzz::ReferenceSplit reference = fuzz::reference_split(line);
  OsString cut = line;
  for (std::size_t k = reference.ranges.size(); k-- > 0;) {
    if (equal_folding_ascii(reference.arguments[k], u"/log")) {
      cut.erase(reference.ranges[k].begin, reference.ranges[k].end - reference.ranges[k].begin);
    }
  }
  std::vector<OsString> wanted =
      fuzz::reference_engine_reading(u"p " + cut.substr(reference.arguments_start)).parameters;
  wanted.insert(wanted.end(), switches.begin(), switches.end());
  if (reading.parameters != wanted) {
    fuzz::fail("the engine reads other than the caller's line and the switches", built,
               fuzz::joined(reading.parameters));
  }
  if (cut == line && program_name_read_alike(line)) {
    std::vector<OsString> direct = fuzz::reference_engine_reading(line).parameters;
    direct.insert(direct.end(), switches.begin(), switches.end());
    check(reading.parameters == direct, "the engine reads other than when started with the caller's line",
          reading.parameters, direct);
  }
  return 0;
}
