// Input: the whole process command line, bytes turned into UTF-16 units by decode_units (fuzz_support.h).
//
// read_launcher_command_line agrees with an independently written reader,
// and so do the ranges where it says each argument stood; each range's text
// read alone gives its argument back, and only engine separators lie between
// and after the ranges; no argument holds a double quote; a line without
// quotes splits exactly at its separator runs; where the program name is
// delimited alike by both rules, the launcher reads what the engine reads
// from the same line; silent mode follows the silent switches' rows.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/command_line/reading.h"
#include "fuzz/fuzz_support.h"
#include "launcher/command_line.h"

namespace {

using namespace velmo;
using velmo::fuzz::check;

bool is_separator(char16_t u) { return u != 0 && u <= u' '; }

std::vector<OsString> split_at_separator_runs(OsStringView text) {
  std::vector<OsString> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    tokens.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// Whether the program name ends at the same unit for both rules: no
// separator of the engine's but space and tab in it outside quotes.
bool program_name_read_alike(OsStringView line) {
  bool quoting = false;
  for (char16_t u : line) {
    if (u == u'"') quoting = !quoting;
    if (!quoting && (u == u' ' || u == u'\t')) return true;
    if (!quoting && is_separator(u)) return false;
  }
  return true;
}

bool reference_silent(const std::vector<OsString>& arguments) {
  for (const OsString& argument : arguments) {
    const LauncherSwitch* row = fuzz::reference_switch(argument);
    if (row != nullptr && row->meaning == SwitchMeaning::silent) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const OsString input = fuzz::decode_units(data, size);
  const LauncherReading reading = read_launcher_command_line(input);
  const std::vector<OsString>& arguments = reading.arguments;
  const OsStringView line = OsStringView(input).substr(0, input.find(u'\0'));

  const fuzz::ReferenceLauncherReading reference = fuzz::reference_launcher_reading(input);
  check(arguments == reference.arguments, "reading differs from the reference", arguments,
        reference.arguments);
  check(reading.ranges == reference.ranges, "ranges differ from the reference", input);
  for (std::size_t k = 0; k < reading.ranges.size(); ++k) {
    const UnitRange range = reading.ranges[k];
    const std::size_t next = k + 1 < reading.ranges.size() ? reading.ranges[k + 1].begin : line.size();
    check(range.begin < range.end && range.end <= next, "ranges out of order", input);
    const OsStringView text = line.substr(range.begin, range.end - range.begin);
    const std::vector<OsString> alone = read_launcher_command_line(u"p " + OsString(text)).arguments;
    check(alone.size() == 1 && alone[0] == arguments[k], "a range's text alone gives another argument",
          OsString(text), fuzz::joined(alone));
    const OsStringView gap = line.substr(range.end, next - range.end);
    for (char16_t u : gap) check(is_separator(u), "more than separators after a range", input);
    check(k + 1 == reading.ranges.size() || !gap.empty(), "two ranges without a separator between", input);
    check(arguments[k].find(u'"') == OsString::npos, "an argument holds a double quote", arguments[k]);
  }

  const OsStringView rest = line.substr(reference.program_end);
  if (rest.find(u'"') == OsStringView::npos) {
    const std::vector<OsString> tokens = split_at_separator_runs(rest);
    check(arguments == tokens, "a line without quotes splits at its separators", arguments, tokens);
  }
  if (program_name_read_alike(line)) {
    const std::vector<OsString> engine = fuzz::reference_engine_reading(line).parameters;
    check(arguments == engine, "the launcher reads other than the engine", arguments, engine);
  }

  check(is_silent_mode(arguments) == reference_silent(arguments), "silent mode", arguments, {});
  return 0;
}
