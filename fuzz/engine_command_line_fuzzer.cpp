// Input: decode_units (fuzz_support.h) units cut at zero units: engine path and default engine log path (quotes
// dropped from both), then the launcher's whole command line (its further zero units read as spaces).
//
// The engine argument list follows its rules. The command line built from it
// ends in exactly one zero unit and starts with the quoted path; the engine's
// reading of it (the reference, checked against a second reader) is the path,
// then what an independent reader of the launcher's rules reads from the
// caller's line less the arguments whose switch the engine's line cuts (a
// bare /LOG), then the two switches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/command_line/arguments.h"
#include "engine/command_line/building.h"
#include "engine/command_line/reading.h"
#include "fuzz/fuzz_support.h"
#include "launcher/command_line.h"

namespace {

using namespace velmo;
using velmo::fuzz::check;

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

std::vector<OsString> expected_engine_arguments(const std::vector<OsString>& launcher_arguments,
                                                OsString& log_path) {
  std::vector<OsString> out;
  bool given = false;
  for (const OsString& argument : launcher_arguments) {
    const LauncherSwitch* row = fuzz::reference_switch(argument);
    if (row != nullptr && row->engine_line == OnEngineLine::cut) continue;
    if (row != nullptr && row->meaning == SwitchMeaning::engine_log) {
      log_path = without_lone_surrogates(OsStringView(argument).substr(row->text.size()));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<OsString> pieces = fuzz::split_at_zero(fuzz::decode_units(data, size));
  OsString path = pieces[0];
  std::erase(path, u'"');
  OsString default_log = pieces.size() > 1 ? pieces[1] : OsString();
  std::erase(default_log, u'"');
  OsString line;
  for (std::size_t k = 2; k < pieces.size(); ++k) line += (k > 2 ? u" " : u"") + pieces[k];

  const LauncherReading launcher = read_launcher_command_line(line);
  OsString log_path = default_log;
  const EngineArguments engine_arguments = build_engine_arguments(launcher.arguments, log_path);
  check(engine_arguments.passed_on.size() == launcher.arguments.size(), "one mark per argument", line);
  const fuzz::ReferenceLauncherReading reference = fuzz::reference_launcher_reading(line);
  OsString expected_log = default_log;
  const std::vector<OsString> expected = expected_engine_arguments(reference.arguments, expected_log);
  check(list_of(launcher.arguments, engine_arguments) == expected, "engine argument list",
        list_of(launcher.arguments, engine_arguments), expected);
  check(log_path == expected_log, "engine log path", log_path, expected_log);

  OsString built = build_engine_command_line(path, line, launcher.ranges, engine_arguments);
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

  // What the launcher read, less the bare /LOG arguments, then the switches.
  if (reading.parameters != expected) {
    fuzz::fail("the engine reads other than the launcher's reading and the switches", built,
               fuzz::joined(reading.parameters));
  }
  return 0;
}
