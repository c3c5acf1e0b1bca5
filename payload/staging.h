#pragma once

#include <cstdint>

#include "common/os_string.h"
#include "common/result.h"
#include "common/unique_handle.h"
#include "common/run_context.h"

namespace velmo {

// Writes resource `id` into a new file at `path`, straight from the image.
Status stage_resource(std::uint16_t id, const OsString& path);

inline constexpr std::string_view kStagedFileChangedText =
    "The staged installer file was changed before it could be started";

// Opens a staged file so that no other process can write, rename or delete
// it while the handle lives, and checks through that handle that it holds
// exactly the bytes of resource `id`. The launcher runs elevated from a
// folder its unelevated user can write, so the file must not be swapped
// between staging and the start.
Result<UniqueHandle> pin_staged_file(std::uint16_t id, const OsString& path);

// Removes the staged engine, the slice (with the slice flag) and the run
// folder if it is empty. Failures are dropped.
void remove_staged_payload(const RunContext& context);

}  // namespace velmo
