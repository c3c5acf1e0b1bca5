// Input: first byte's low bit picks the name comparison (0 ASCII folding, 1 wider folding); the rest through decode_units (fuzz_support.h), cut at zero units: installer file name, temp folder, then the environment strings.
//
// The block is well formed, sorted strictly by the comparison (so every
// name occurs once), holds every name of the input and the four it sets,
// the four with the given values; each name keeps the spelling of its first
// occurrence and the value of its last.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/start/environment_block.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmo;
using velmo::fuzz::check;

// Folds more than ASCII, the way Windows' case-ignoring ordinal comparison
// also upper-cases Latin-1, Greek and Cyrillic letters.
char16_t fold_wide(char16_t u) {
  if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7) ||
      (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) || (u >= 0x430 && u <= 0x44F)) {
    return u - 0x20;
  }
  return u;
}

int compare_wide(OsStringView a, OsStringView b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = fold_wide(a[i]);
    const char16_t y = fold_wide(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int sign(int v) { return (v > 0) - (v < 0); }

int reference_ascii_compare(OsStringView a, OsStringView b) {
  OsString x(a), y(b);
  for (OsString* s : {&x, &y}) {
    for (char16_t& u : *s) {
      if (u >= u'a' && u <= u'z') u -= 0x20;
    }
  }
  return sign(x.compare(y));
}

struct Pair {
  OsString name;
  OsString value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool wide = data[0] & 1;
  const NameComparison compare =
      wide ? NameComparison(compare_wide) : NameComparison(compare_names_ignoring_ascii_case);
  std::vector<OsString> pieces = fuzz::split_at_zero(fuzz::decode_units(data + 1, size - 1));
  pieces.resize(std::max<std::size_t>(pieces.size(), 2));
  const EngineEnvironment settings{pieces[0], pieces[1]};
  const std::vector<OsString> strings(pieces.begin() + 2, pieces.end());

  const OsString block = build_environment_block(strings, settings, compare);

  // The pairs the block must be made of, in the order they take effect.
  std::vector<Pair> input;
  for (const OsString& s : strings) {
    const std::size_t equals = s.find(u'=', 1);
    if (equals != OsString::npos) input.push_back({s.substr(0, equals), s.substr(equals + 1)});
  }
  const std::vector<Pair> set = {{u"VELMO_INSTALLER_FILENAME", settings.installer_file_name},
                                 {u"TEMP", settings.temp_folder},
                                 {u"TMP", settings.temp_folder},
                                 {u"TMPDIR", settings.temp_folder}};
  input.insert(input.end(), set.begin(), set.end());

  // Well formed: entries each closed by a zero unit, then one more zero unit.
  check(block.size() >= 2 && block.ends_with(OsStringView(u"\0\0", 2)), "block closed by two zeros", block);
  std::vector<Pair> entries;
  for (std::size_t start = 0; start + 1 < block.size();) {
    const std::size_t end = block.find(u'\0', start);
    const OsStringView entry = OsStringView(block).substr(start, end - start);
    check(!entry.empty(), "an empty entry inside the block", block);
    const std::size_t equals = entry.find(u'=', 1);
    check(equals != OsStringView::npos, "an entry without a name and '='", entry);
    entries.push_back({OsString(entry.substr(0, equals)), OsString(entry.substr(equals + 1))});
    start = end + 1;
  }

  for (std::size_t i = 1; i < entries.size(); ++i) {
    check(compare(entries[i - 1].name, entries[i].name) < 0, "names out of order or repeated",
          entries[i - 1].name, entries[i].name);
  }

  // Every input pair belongs to one entry, found by binary search in the
  // sorted block; each entry must show its first spelling and last value.
  std::vector<std::optional<OsString>> first_spelling(entries.size());
  std::vector<const OsString*> last_value(entries.size(), nullptr);
  for (const Pair& p : input) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), p.name,
                                     [&](const Pair& e, const OsString& name) { return compare(e.name, name) < 0; });
    check(it != entries.end() && compare(it->name, p.name) == 0, "a name went missing", p.name);
    const std::size_t k = static_cast<std::size_t>(it - entries.begin());
    if (!first_spelling[k]) first_spelling[k] = p.name;
    last_value[k] = &p.value;
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    check(first_spelling[k].has_value(), "a name that nothing asked for", entries[k].name);
    check(entries[k].name == *first_spelling[k], "the name lost its first spelling", entries[k].name,
          *first_spelling[k]);
    check(entries[k].value == *last_value[k], "the value is not the last one given", entries[k].value,
          *last_value[k]);
  }
  for (const Pair& s : set) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), s.name,
                                     [&](const Pair& e, const OsString& name) { return compare(e.name, name) < 0; });
    check(it != entries.end() && it->value == s.value, "a set variable lacks its value", s.name);
  }

  // The portable comparison itself: antisymmetric and equal to folding a-z.
  for (std::size_t i = 0; i + 1 < input.size(); ++i) {
    const OsString& a = input[i].name;
    const OsString& b = input[i + 1].name;
    const int ab = sign(compare_names_ignoring_ascii_case(a, b));
    check(ab == -sign(compare_names_ignoring_ascii_case(b, a)), "comparison not antisymmetric", a, b);
    check(ab == reference_ascii_compare(a, b), "comparison differs from folding a-z", a, b);
  }
  return 0;
}
