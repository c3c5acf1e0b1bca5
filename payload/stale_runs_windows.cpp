#include <windows.h>

#include <vector>

#include "common/path.h"
#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "payload/file_removal.h"
#include "payload/stale_runs.h"
#include "payload/staging.h"

namespace velmo {
namespace {

constexpr DWORD kListingBufferBytes = 64 * 1024;

struct Candidate {
  OsString name;
  RunFolderName run;
};

// The entries of the held work folder that are named as runs name their
// folders and are plain folders as the listing shows them: Wine shows a
// link as a reparse point here and by path, never through a handle opened
// on it. Listed through the held handle, so the listing is of the folder
// this run checked and holds, whatever became of the path above it.
std::vector<Candidate> list_candidates(HANDLE work, OsStringView own_name) {
  std::vector<Candidate> found;
  // DWORD-aligned, as the records are.
  std::vector<DWORD> buffer(kListingBufferBytes / sizeof(DWORD));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(work, kind, buffer.data(), kListingBufferBytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const OsString name = from_wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const DWORD attributes = entry->FileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          name != own_name) {
        if (std::optional<RunFolderName> run = parse_run_folder_name(name)) found.push_back({name, *run});
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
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

// Opened as itself in `folder`, never through a link put at its name.
Result<UniqueHandle> open_entry(HANDLE folder, OsStringView name, ACCESS_MASK access, ULONG share, ULONG kind) {
  return open_in_folder(folder, name, {access, share, FILE_OPEN, kind | FILE_OPEN_REPARSE_POINT});
}

bool is_plain(HANDLE folder, HANDLE entry, OsStringView name, bool directory) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag))) return false;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (static_cast<bool>(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != directory) return false;
  // A file with a second name is not one a run staged: deleting it would
  // clear the read-only bit of a file that lives on elsewhere.
  if (!directory && !has_one_name(entry)) return false;
  return !is_link(folder, entry, name);
}

enum class Removal { removed, absent, refused };

// A staged file of a stale run, through a handle opened in its run folder.
Removal remove_staged_name(HANDLE run_folder, OsStringView name) {
  Result<UniqueHandle> file = open_entry(run_folder, name, kDeleteThroughHandleAccess, kShareAll, FILE_NON_DIRECTORY_FILE);
  if (!file) {
    const std::uint32_t code = file.error().has_os_code() ? file.error().os_code() : 0;
    return code == ERROR_FILE_NOT_FOUND ? Removal::absent : Removal::refused;
  }
  if (!is_plain(run_folder, file->get(), name, false)) return Removal::refused;
  return delete_through_handle(file->get()) ? Removal::removed : Removal::refused;
}  // the handle closes here, and the file goes with it

void sweep_run_folder(HANDLE work, const Candidate& candidate, OsStringView engine_name, OsStringView slice_name) {
  if (!is_stale_run(candidate.run, sight_process(candidate.run.process_id))) return;
  // Without delete sharing: a run that holds its folder keeps it.
  Result<UniqueHandle> folder = open_entry(work, candidate.name, kDeleteThroughHandleAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE);
  if (!folder || !is_plain(work, folder->get(), candidate.name, true)) return;
  // A running engine cannot be deleted: then its slice stays too.
  if (remove_staged_name(folder->get(), engine_name) == Removal::refused) return;
  (void)remove_staged_name(folder->get(), slice_name);
  // Through the handle: fails when anything else is left in the folder.
  (void)delete_through_handle(folder->get());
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
    sweep_run_folder(work->handle.get(), candidate, *engine_name, *slice_name);
  }
}

}  // namespace velmo
