#include <windows.h>

#include <vector>

#include "common/path.h"
#include "common/relative_file.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "payload/file_removal.h"
#include "payload/stale_runs.h"
#include "payload/staging.h"

namespace velmo {
namespace {

struct Candidate {
  OsString name;
  RunFolderName run;
};

// The entries of the held work folder that are named as runs name their
// folders and are plain folders as the listing shows them. Listed through
// the held handle, so the listing is of the folder this run checked and
// holds, whatever became of the path above it.
std::vector<Candidate> list_candidates(HANDLE work, OsStringView own_name) {
  std::vector<Candidate> found;
  for (const FolderEntry& entry : list_folder(work)) {
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        entry.name != own_name) {
      if (std::optional<RunFolderName> run = parse_run_folder_name(entry.name)) found.push_back({entry.name, *run});
    }
  }
  return found;
}

std::uint64_t file_time_value(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ProcessSighting sight_process(std::uint32_t process_id) {
  using State = ProcessSighting::State;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process.valid()) return {GetLastError() == ERROR_INVALID_PARAMETER ? State::none : State::unknown};
  // A process that exits with STILL_ACTIVE as its code reads as running:
  // the creation time decides then, and at worst a dead run stays.
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return {State::unknown};
  if (exit_code != STILL_ACTIVE) return {State::ended};
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) return {State::unknown};
  return {State::running, file_time_value(creation)};
}

// Whether the run's note names a process that still runs: programs its
// setup started use its TEMP.
bool left_processes_run(HANDLE run_folder) {
  Result<UniqueHandle> note = open_in_folder(
      run_folder, kProcessesLeftName,
      {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  // No note: nothing was left running. A note that cannot be read now may
  // name a process that runs.
  if (!note) return !(note.error().has_os_code() && note.error().os_code() == ERROR_FILE_NOT_FOUND);
  std::string text(64 * 1024, '\0');  // a line is at most 32 bytes
  DWORD read = 0;
  if (!ReadFile(note->get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return true;
  text.resize(read);
  for (const ProcessIdentity& process : parse_processes_left(text)) {
    if (still_runs(process, sight_process(process.id))) return true;
  }
  return false;
}

// Whether the run may sweep the folder, by its owner. Test builds can claim
// Administrators as the owner of every folder the sweep finds: Wine shows
// the user as the owner of every folder, whatever owner it was given.
bool may_sweep(HANDLE folder, bool elevated) {
  if (!elevated) return true;
  if (test_setting(u"VELMO_TEST_SWEPT_OWNER") == OsString(u"administrators")) return true;
  Result<std::vector<std::uint8_t>> owner = owner_sid(folder);
  return owner && may_sweep_folder_owned_by(*owner, elevated);
}

void sweep_run_folder(HANDLE work, const Candidate& candidate, OsStringView engine_name, OsStringView slice_name,
                      bool elevated) {
  if (!is_stale_run(candidate.run, sight_process(candidate.run.process_id))) return;
  std::optional<FileIdentity> identity;
  {
    // Opened as itself, never through a link put at its name, and without
    // delete sharing: a run that holds its folder keeps it.
    Result<UniqueHandle> folder =
        open_in_folder(work, candidate.name, {kListingAccess | READ_CONTROL, kListingShare, FILE_OPEN,
                                              FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
    if (!folder || !is_plain_entry(work, folder->get(), candidate.name, true)) return;
    if (!may_sweep(folder->get(), elevated)) return;
    if (left_processes_run(folder->get())) return;
    Result<FileIdentity> found = file_identity(folder->get());
    if (!found) return;
    identity = *found;
    // A running engine cannot be deleted: then its slice stays too.
    if (remove_entry(folder->get(), engine_name, false) == Removal::left) return;
    (void)remove_entry(folder->get(), slice_name, false);
    // The engine's TEMP, with whatever an engine ended from outside left in it.
    (void)remove_tree(folder->get(), kEngineTempFolderName);
    (void)remove_entry(folder->get(), kProcessesLeftName, false);
  }
  // The folder itself once it is empty, if it is still the one emptied.
  (void)remove_entry(work, candidate.name, true, identity);
}

}  // namespace

void sweep_stale_runs(const RunContext& context, const RunHandles& handles) {
  const std::optional<OsString> work_path = parent_path(context.run_folder);
  const std::optional<OsString> own_name = file_name(context.run_folder);
  const std::optional<OsString> engine_name = file_name(context.engine_path);
  const std::optional<OsString> slice_name = file_name(context.slice_path);
  if (!work_path || !own_name || !engine_name || !slice_name) return;
  const HeldFolder* work = handles.find(*work_path);
  if (work == nullptr || !work->handle.valid()) return;
  for (const Candidate& candidate : list_candidates(work->handle.get(), *own_name)) {
    sweep_run_folder(work->handle.get(), candidate, *engine_name, *slice_name, handles.elevated);
  }
}

}  // namespace velmo
