// Input: the whole process command line, bytes turned into UTF-16 units by decode_units (fuzz_support.h).
//
// split_command_line agrees with an independently written splitter; a line
// without quotes splits exactly at its blank runs; quoting the split list
// again and splitting gives the same list; silent mode matches whole switches.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/engine_command_line.h"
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
  const std::vector<OsString> arguments = split_command_line(line);

  const fuzz::ReferenceSplit reference = fuzz::reference_split(line);
  check(arguments == reference.arguments, "split differs from the reference", arguments,
        reference.arguments);

  const OsStringView rest = OsStringView(line).substr(reference.arguments_start);
  if (rest.find(u'"') == OsStringView::npos) {
    const std::vector<OsString> tokens = split_at_blank_runs(rest);
    check(arguments == tokens, "a line without quotes splits at its blanks", arguments, tokens);
  }

  OsString requoted = build_engine_command_line(u"p", arguments);
  requoted.pop_back();
  if (split_command_line(requoted) != arguments) {
    fuzz::fail("re-quoting the split list changes it", fuzz::joined(arguments), requoted);
  }

  check(is_silent_mode(arguments) == reference_silent(arguments), "silent mode", arguments, {});
  return 0;
}
