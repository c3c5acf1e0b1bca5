#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/os_string.h"
#include "common/process_identity.h"

namespace velmo {

// The rules for the run folders that earlier runs left behind: a launcher
// ended from outside (a time-out, the task manager, a power loss) never
// reaches its removal, and the next run removes what it staged.

// A folder name as a run makes it: "<process id>-<run timestamp>", both in
// plain decimal without sign or leading zeros, the timestamp in nanoseconds
// since 1970 and a whole number of 100 ns, as the system clock gives it. No
// launcher has process id 0, so that is no run's name either.
struct RunFolderName {
  std::uint32_t process_id = 0;
  std::uint64_t run_file_time = 0;  // the run timestamp in FILETIME units
  friend bool operator==(const RunFolderName&, const RunFolderName&) = default;
};
std::optional<RunFolderName> parse_run_folder_name(OsStringView name);

// What the system says of the process with a run's process id.
struct ProcessSighting {
  enum class State {
    none,     // no process has that id
    ended,    // a process object that has ended, kept by someone's handle
    running,  // a running process, created at `creation_file_time`
    unknown,  // the check could not tell (access denied, any other error)
  };
  State state = State::unknown;
  std::uint64_t creation_file_time = 0;
};

// Whether the run that named its folder `run` is over: no process has its
// id, the process with it has ended, or the one with it was created after
// the run's timestamp (the id was used again). A launcher reads its
// timestamp after its process was created, so a process created at or
// before it may be that launcher, perhaps of another logon session. What
// cannot be told counts as live.
bool is_stale_run(const RunFolderName& run, const ProcessSighting& process);

// Whether a run may sweep a folder whose owner is `owner` (a SID in binary
// form). An elevated run sweeps only what elevated runs made, whose owner
// they set to Administrators: a folder the user made there can be held with
// an oplock through a handle that takes no part in sharing, and its delete
// would wait for the user. A run without elevation sweeps its user's own.
bool may_sweep_folder_owned_by(std::span<const std::uint8_t> owner, bool elevated);

// The note a run leaves in its folder when processes of its engine's group
// still run as it ends (programs the setup started without waiting, which
// inherited the engine's TEMP): the TEMP stays until none of them runs.
// One line a process, "<id> <creation time in FILETIME units>".
inline constexpr OsStringView kProcessesLeftName = u"processes-left";
std::string format_processes_left(const std::vector<ProcessIdentity>& processes);
// The whole lines of a note; a line that is not one is passed over.
std::vector<ProcessIdentity> parse_processes_left(std::string_view note);

// Whether a process of the note still runs: the process with its id was
// created at its creation time. What cannot be told counts as running.
bool still_runs(const ProcessIdentity& left, const ProcessSighting& process);

}  // namespace velmo
