#include "engine/start/environment_block.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmo {
namespace {

// Views into the caller's strings and settings: the block is the only copy
// made, so a large environment costs one allocation, not several per entry.
struct Variable {
  OsStringView name;
  OsStringView value;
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

OsString build_environment_block(std::span<const OsStringView> environment_strings,
                                 const EngineEnvironment& settings,
                                 const NameComparison& compare) {
  std::vector<Variable> variables;
  variables.reserve(environment_strings.size() + 4);
  for (OsStringView entry : environment_strings) {
    // Searching from the second unit keeps hidden names such as "=C:".
    const std::size_t equals = entry.find(u'=', 1);
    if (equals == OsStringView::npos) continue;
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
  std::size_t kept = 0;
  for (const Variable& variable : variables) {
    if (kept > 0 && compare(variables[kept - 1].name, variable.name) == 0) {
      variables[kept - 1].value = variable.value;
    } else {
      variables[kept++] = variable;
    }
  }
  variables.resize(kept);

  std::size_t units = 1;
  for (const Variable& variable : variables) units += variable.name.size() + variable.value.size() + 2;
  OsString block;
  block.reserve(units);
  for (const Variable& variable : variables) {
    block.append(variable.name);
    block.push_back(u'=');
    block.append(variable.value);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  return block;
}

OsString build_environment_block(const std::vector<OsString>& environment_strings,
                                 const EngineEnvironment& settings,
                                 const NameComparison& compare) {
  const std::vector<OsStringView> views(environment_strings.begin(), environment_strings.end());
  return build_environment_block(views, settings, compare);
}

}  // namespace velmo
