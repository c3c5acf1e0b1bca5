#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/run_context.h"
#include "common/run_handles.h"
#include "engine/folders/path_hold.h"
#include "engine/folders/private.h"

namespace velmo {

// Creates or opens the run's folders in the order the engine run needs
// them (the logs folder, the run folder, the engine temp folder in it) and
// holds each in `handles`. LOCALAPPDATA and its parents are created and opened by
// path, wherever the user's LOCALAPPDATA leads; from the product folder
// down, each folder is created or opened through its parent's handle
// without following a link in its place, and a link whose owner is not an
// administrator ends the run with the refused-link message. The run folder
// and the engine temp folder in it must be new; when the launcher is
// elevated both are made private, and every folder the run lands in must be
// on a volume that keeps ACLs and is local (engine/folders/private.h),
// checked before anything is made there: where LOCALAPPDATA leads, before a
// missing part of it is made, and every folder reached through a link;
// otherwise the run ends with that refusal.
// When the run ends before the logs folder is held, an existing logs folder
// is still opened and checked, for the results line. Each error is the one
// of the call that failed.
Status hold_run_folders(const RunContext& context, RunHandles& handles);

// The security of what an elevated run makes private
// (engine/folders/private.h): Administrators as the owner and a protected DACL of that object's grants,
// nothing inherited from the user's folders, so that no unelevated process
// can add, replace or change anything in it. Nothing when the launcher is not
// elevated: then what it makes inherits as usual.
struct PrivateSecurity {
  std::vector<std::uint8_t> acl;  // the descriptor points into it
  SECURITY_DESCRIPTOR descriptor{};
};
Result<std::optional<PrivateSecurity>> private_security(PrivateObject object);

// Gives what `handle` is open on the protected DACL of `security`, through
// a handle opened from it with WRITE_DAC and never by a name.
Status set_private_dacl(HANDLE handle, const PrivateSecurity& security, const FileCalls& calls = windows_file_calls());

}  // namespace velmo
