#include "common/path.h"
#include "common/relative_file.h"
#include "engine/start/process.h"

namespace velmo {

Result<EngineStartPaths> held_start_paths(const RunContext& context, const RunHandles& handles) {
  HeldFinalPaths held;
  const std::pair<const OsString*, OsString*> folders[] = {{&context.engine_temp_folder, &held.engine_temp_folder},
                                                           {&context.logs_folder, &held.logs_folder},
                                                           {&context.run_folder, &held.run_folder}};
  for (const auto& [path, final_path] : folders) {
    const HeldFolder* folder = handles.find(*path);
    if (folder == nullptr) return Error::os(ERROR_BAD_PATHNAME);
    Result<OsString> found = final_path_name(folder->handle.get());
    if (!found) return found.error();
    *final_path = std::move(*found);
  }
  const std::optional<OsString> engine_name = file_name(context.engine_path);
  const std::optional<OsString> log_name = file_name(context.engine_log_path);
  if (!engine_name || !log_name) return Error::os(ERROR_BAD_PATHNAME);
  std::optional<EngineStartPaths> paths = engine_start_paths(held, *engine_name, *log_name);
  if (!paths) return Error::os(ERROR_BAD_PATHNAME);
  return std::move(*paths);
}

}  // namespace velmo
