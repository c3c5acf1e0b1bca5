// Input: the whole process command line, bytes turned into UTF-16 units by decode_units (fuzz_support.h).
//
// split_command_line agrees with an independently written splitter, and so do
// the ranges where it says each argument stood; each range's text split
// alone gives its argument back, and only blanks lie between and after the
// ranges; a line without quotes splits exactly at its blank runs; quoting
// the split list again and splitting gives the same list; silent mode
// matches whole switches.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "launcher/command_line.h"

namespace {

using namespace velmo;
using velmo::fuzz::check;

bool is_blank(char16_t u) { return u == u' ' || u == u'\t'; }

std::vector<OsString> split_at_blank_runs(OsStringView text) {
  std::vector<OsString> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t end = i;
    while (end < text.size() && !is_blank(text[end])) ++end;
    tokens.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// A switch matches only as the whole argument, its letters in either case;
// a unit outside ASCII never matches a switch letter.
bool reference_silent(const std::vector<OsString>& arguments) {
  constexpr std::u16string_view kSwitches[] = {u"/s", u"/silent", u"/verysilent"};
  for (const OsString& argument : arguments) {
    for (std::u16string_view name : kSwitches) {
      if (argument.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        char16_t u = argument[i];
        if (u >= u'A' && u <= u'Z') u += u'a' - u'A';
        same = u == name[i];
      }
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const OsString line = fuzz::decode_units(data, size);
  const SplitCommandLine split = split_command_line_with_ranges(line);
  const std::vector<OsString>& arguments = split.arguments;

  const fuzz::ReferenceSplit reference = fuzz::reference_split(line);
  check(arguments == reference.arguments, "split differs from the reference", arguments,
        reference.arguments);
  check(split.ranges == reference.ranges, "ranges differ from the reference", line);
  for (std::size_t k = 0; k < split.ranges.size(); ++k) {
    const UnitRange range = split.ranges[k];
    const std::size_t next = k + 1 < split.ranges.size() ? split.ranges[k + 1].begin : line.size();
    check(range.begin < range.end && range.end <= next, "ranges out of order", line);
    const OsStringView text = OsStringView(line).substr(range.begin, range.end - range.begin);
    const std::vector<OsString> alone = split_command_line(u"p " + OsString(text));
    check(alone.size() == 1 && alone[0] == arguments[k], "a range's text alone gives another argument",
          OsString(text), fuzz::joined(alone));
    const OsStringView gap = OsStringView(line).substr(range.end, next - range.end);
    check(gap.find_first_not_of(u" \t") == OsStringView::npos, "more than blanks after a range", line);
    check(k + 1 == split.ranges.size() || !gap.empty(), "two ranges without a blank between", line);
  }

  const OsStringView rest = OsStringView(line).substr(reference.arguments_start);
  if (rest.find(u'"') == OsStringView::npos) {
    const std::vector<OsString> tokens = split_at_blank_runs(rest);
    check(arguments == tokens, "a line without quotes splits at its blanks", arguments, tokens);
  }

  const OsString requoted = u"p" + fuzz::quoted_for_c_runtime(arguments);
  if (split_command_line(requoted) != arguments) {
    fuzz::fail("re-quoting the split list changes it", fuzz::joined(arguments), requoted);
  }

  check(is_silent_mode(arguments) == reference_silent(arguments), "silent mode", arguments, {});
  return 0;
}
