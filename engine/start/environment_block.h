#pragma once

#include <functional>
#include <span>
#include <vector>

#include "common/os_string.h"

namespace velmo {

// <0, 0 or >0: the ordinal order of two variable names with case ignored.
// On Windows the caller passes CompareStringOrdinal(..., TRUE).
using NameComparison = std::function<int(OsStringView a, OsStringView b)>;

// The portable NameComparison: ordinal over UTF-16 units after folding
// a-z to A-Z, as Windows' ordinal ignore-case comparison folds to upper case.
int compare_names_ignoring_ascii_case(OsStringView a, OsStringView b);

struct EngineEnvironment {
  OsString installer_file_name;  // VELMO_INSTALLER_FILENAME
  OsString temp_folder;          // TEMP, TMP and TMPDIR
};

// The engine's environment block for CreateProcessW: the "name=value"
// strings (as GetEnvironmentStringsW gives them) with the settings applied,
// one entry per name ignoring case, sorted by `compare`, each ending in a
// zero unit, and the block closed by one more zero unit. The strings are
// only read: views straight into Windows' own block will do.
OsString build_environment_block(std::span<const OsStringView> environment_strings,
                                 const EngineEnvironment& settings,
                                 const NameComparison& compare);
OsString build_environment_block(const std::vector<OsString>& environment_strings,
                                 const EngineEnvironment& settings,
                                 const NameComparison& compare);

}  // namespace velmo
