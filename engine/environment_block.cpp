#include "engine/environment_block.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmo {
namespace {

struct Variable {
  OsString name;
  OsString value;
};

char16_t fold_upper(char16_t u) { return (u >= u'a' && u <= u'z') ? u - u'a' + u'A' : u; }

}  // namespace

int compare_names_ignoring_ascii_case(OsStringView a, OsStringView b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = fold_upper(a[i]);
    const char16_t y = fold_upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

OsString build_environment_block(const std::vector<OsString>& environment_strings,
                                 const EngineEnvironment& settings,
                                 const NameComparison& compare) {
  std::vector<Variable> variables;
  for (const OsString& entry : environment_strings) {
    // Searching from the second unit keeps hidden names such as "=C:".
    const std::size_t equals = entry.find(u'=', 1);
    if (equals == OsString::npos) continue;
    variables.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
  }
  // Added last, so the merge below gives them precedence while an existing
  // variable keeps its own letter case.
  variables.push_back({u"VELMO_INSTALLER_FILENAME", settings.installer_file_name});
  variables.push_back({u"TEMP", settings.temp_folder});
  variables.push_back({u"TMP", settings.temp_folder});
  variables.push_back({u"TMPDIR", settings.temp_folder});

  std::stable_sort(variables.begin(), variables.end(), [&](const Variable& a, const Variable& b) {
    return compare(a.name, b.name) < 0;
  });

  // Equal names are now adjacent in input order: keep the first spelling
  // with the last value.
  std::vector<Variable> merged;
  for (Variable& variable : variables) {
    if (!merged.empty() && compare(merged.back().name, variable.name) == 0) {
      merged.back().value = std::move(variable.value);
    } else {
      merged.push_back(std::move(variable));
    }
  }

  OsString block;
  for (const Variable& variable : merged) {
    block.append(variable.name);
    block.push_back(u'=');
    block.append(variable.value);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  return block;
}

}  // namespace velmo
