#pragma once

#include <windows.h>

#include <string_view>

#include "common/relative_file.h"
#include "common/result.h"
#include "engine/folders/path_hold.h"

namespace velmo {

// Whether the image of `process`, started suspended and not yet run, is the
// file `engine`: the name recorded for the image is opened again, without
// following a link, and its volume serial and file id are compared. Fails
// with the refused-image message when it is another file; other failures
// are those of the call that failed.
//
// Sound because the path the engine is started from is held while it is
// started and checked: every folder from the volume root down
// (engine/folders/path_hold.h) and the engine file itself (payload/staging.h), none
// of them a link and none open to delete sharing, so nothing on that path
// can be renamed, removed or replaced from before CreateProcessW until after
// this check. The recorded name (the path as given, or on Windows the name
// it resolved to, the same while nothing on it is a link) therefore leads
// now to the file the image was opened from. No documented call hands out
// the image's own file, so a name opened under these holds is what there is.
Status check_process_image(HANDLE process, const FileIdentity& engine);

}  // namespace velmo
