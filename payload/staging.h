#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "common/run_context.h"
#include "common/run_handles.h"

namespace velmo {

// Writes resource `id` into a new file named `file.name` in the run folder,
// straight from the image, opened through the folder's handle. The new
// file's identity goes into `file` as soon as the file exists, so that the
// removal finds it again even after a failed write, and so does the count
// of the bytes written, as they are.
// With `SourcePages::released`, nothing reads the resource again and its
// pages are let go of once written (payload/resources.h).
enum class SourcePages { kept, released };
Status stage_resource(std::uint16_t id, const HeldFolder& run_folder, StagedFile& file, SourcePages source);

inline constexpr std::string_view kStagedFileChangedText =
    "The staged installer file was changed before it could be started";

// Opens a staged file again with read sharing only and keeps the handle in
// `file`: from then on no other process can write, rename or delete it,
// while the engine can still open it for reading. Fails unless it is the
// file this run created. With `compare_with`, also checks through that
// handle that it holds exactly the bytes of that resource. The launcher
// runs elevated from a folder its unelevated user may be able to change.
Status hold_staged_file(const HeldFolder& run_folder, StagedFile& file,
                        std::optional<std::uint16_t> compare_with);

// Removes the staged engine, the slice (with the slice flag), the engine
// temp folder with what the engine left in it, and the run folder if it is
// then empty, each through a handle opened in its held parent
// and only when it is what this run created; lets go of the staged files
// and the run folder, and keeps holding the folders above it for the sweep.
// While processes of the engine's group still run (`engine_group_left`),
// the temp folder stays for them, and so does the run folder, with the note
// of them (payload/stale_runs.h). Failures are dropped.
void remove_staged_payload(const RunContext& context, RunHandles& handles);

// Removes, in the held launcher work folder, what runs that are over
// (payload/stale_runs.h) staged and could not remove: in each folder named
// as a run names it, other than this run's, the file of this build's engine
// name first, and only when that is gone or removed the file of the slice
// name, the engine temp folder with what is in it (payload/file_removal.h),
// the note of the processes that run left running, and then the folder if
// it is empty; a folder whose note names a process that still runs stays
// whole. Each is opened in its held or
// just opened parent without following a link, must be a plain folder or a
// plain file with one name, and is deleted through its handle. Failures are
// dropped. Does nothing unless the work folder is held.
void sweep_stale_runs(const RunContext& context, const RunHandles& handles);

}  // namespace velmo
