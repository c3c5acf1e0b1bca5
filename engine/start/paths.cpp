#include "engine/start/paths.h"

#include <algorithm>

#include "common/path.h"

namespace velmo {
namespace {

constexpr std::size_t kUnpackedHelperUnits = std::u16string_view(u"_isetup\\_setup64.tmp").size();

}  // namespace

std::optional<EngineStartPaths> engine_start_paths(const HeldFinalPaths& held, OsStringView engine_name,
                                                   OsStringView default_log_name) {
  for (const OsString* path : {&held.engine_temp_folder, &held.logs_folder, &held.run_folder}) {
    if (!path_root(*path)) return std::nullopt;
  }
  EngineStartPaths paths;
  paths.run_folder = held.run_folder;
  paths.working_folder = plain_final_path(held.run_folder);
  paths.engine_path = join_path(paths.working_folder, engine_name);
  paths.temp_folder = plain_final_path(held.engine_temp_folder);
  paths.default_log_path = join_path(plain_final_path(held.logs_folder), default_log_name);
  return paths;
}

bool engine_can_start_from(const EngineStartPaths& paths, OsStringView engine_name) {
  const std::size_t deepest_in_temp =
      paths.temp_folder.size() + kEngineTempFolderUnits + std::max(engine_name.size(), kUnpackedHelperUnits);
  return paths.engine_path.size() < kMaxPathUnits && paths.working_folder.size() <= kMaxPathUnits - 2 &&
         deepest_in_temp < kMaxPathUnits;
}

}  // namespace velmo
