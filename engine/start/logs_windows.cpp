#include <windows.h>

#include <string>
#include <vector>

#include "common/path.h"
#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/folders/hold.h"
#include "engine/folders/private.h"
#include "engine/start/logs.h"
#include "payload/file_removal.h"

namespace velmo {
namespace {

constexpr std::size_t kLogChunkSize = 1 << 20;
constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
// Read access alone, so that the engine, which shares only reading, can
// still open it for writing; no delete sharing, so that nobody can rename,
// replace or delete it or link another name in its place meanwhile.
constexpr ACCESS_MASK kLogHoldAccess = GENERIC_READ;
constexpr ULONG kLogHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

Status create_own_log(const HeldFolder& logs_folder, OsString name, PSECURITY_DESCRIPTOR security, OwnLog& log,
                      const FileCalls& calls) {
  Result<UniqueHandle> created = open_in_folder(
      logs_folder.handle.get(), name, {kLogHoldAccess, kLogHoldShare, FILE_CREATE, kFileOptions, security}, calls);
  if (!created) {
    if (created.error().os_code() == ERROR_ALREADY_EXISTS) {
      return Error::message(ErrorKind::other, std::string(kEngineLogTakenText));
    }
    return created.error();
  }
  Result<FileIdentity> identity = file_identity(created->get());
  if (!identity) return identity.error();
  log.name = std::move(name);
  log.created = *identity;
  log.hold = std::move(*created);
  return {};
}

// Feeds one open log file to the scan in chunks, from its first byte; a
// file that cannot be read to its end counts as empty.
void scan_open_log(HANDLE file, LogMarkerScan& scan) {
  scan.begin_file();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return scan.end_file(false);
  std::vector<char> chunk(kLogChunkSize);
  while (true) {
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      return scan.end_file(false);
    }
    if (read == 0) break;
    scan.feed(std::string_view(chunk.data(), read));
  }
  scan.end_file(true);
}

// A caller's log, by its path; a file that is missing counts as empty.
void scan_named_log(const OsString& path, LogMarkerScan& scan) {
  Result<OsString> target = file_call_path(path);
  Result<UniqueHandle> file = target ? open_path(*target, {GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE})
                                     : Result<UniqueHandle>(target.error());
  if (!file) {
    scan.begin_file();
    return scan.end_file(false);
  }
  scan_open_log(file->get(), scan);
}

// The message of a run whose /LOG= names a file in a folder that does not
// exist, naming that folder.
std::string missing_log_folder_text(OsStringView folder) {
  return "The folder of the log file given with /LOG= does not exist: " + to_utf8_lossy(folder) +
         "; setup starts the engine only with a log it can write";
}

}  // namespace

Status check_caller_log_folder(OsStringView engine_log_path) {
  const std::optional<OsString> folder = parent_path(engine_log_path);
  if (engine_log_path.empty() || !folder || folder->empty()) return {};
  Result<OsString> target = file_call_path(*folder);
  if (!target) return {};
  Result<UniqueHandle> opened = open_path(*target, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE});
  if (opened || !opened.error().has_os_code()) return {};
  switch (opened.error().os_code()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:      // a file in the folder's place
    case ERROR_INVALID_NAME:   // a name no folder can have
      return Error::message(ErrorKind::other, missing_log_folder_text(*folder));
    default:
      return {};
  }
}

Status create_engine_logs(const HeldFolder& logs_folder, OsStringView log_name, RunHandles& handles,
                          const FileCalls& calls) {
  Result<std::optional<PrivateSecurity>> security = private_security(PrivateObject::engine_log);
  if (!security) return security.error();
  PSECURITY_DESCRIPTOR descriptor = *security ? &(*security)->descriptor : nullptr;
  if (Status made = create_own_log(logs_folder, OsString(log_name), descriptor, handles.engine_log, calls); !made) {
    return made;
  }
  return create_own_log(logs_folder, companion_log_path(log_name), descriptor, handles.companion_log, calls);
}

LogMarkerScan scan_engine_logs(OsStringView engine_log_path, OsStringView run_folder, const RunHandles& handles) {
  LogMarkerScan scan;
  if (handles.engine_log.hold.valid() && handles.companion_log.hold.valid()) {
    scan_open_log(handles.engine_log.hold.get(), scan);
    scan_open_log(handles.companion_log.hold.get(), scan);
    return scan;
  }
  scan_named_log(resolve_path(engine_log_path, run_folder), scan);
  scan_named_log(resolve_path(companion_log_path(engine_log_path), run_folder), scan);
  return scan;
}

void release_engine_logs(const RunContext& context, RunHandles& handles, const FileCalls& calls) {
  // The engine has ended: admins and the user may read what it wrote.
  Result<std::optional<PrivateSecurity>> readable = private_security(PrivateObject::finished_engine_log);
  const auto open_to_readers = [&](HANDLE log) {
    if (readable && *readable) (void)set_private_dacl(log, **readable, calls);
  };
  if (handles.engine_log.hold.valid()) open_to_readers(handles.engine_log.hold.get());
  handles.engine_log.hold.reset();
  OwnLog& companion = handles.companion_log;
  if (!companion.hold.valid() || !companion.created) return;
  // A companion the engine wrote is kept, and opened to readers through the
  // hold; an empty one is removed.
  LARGE_INTEGER size{};
  const bool empty = GetFileSizeEx(companion.hold.get(), &size) && size.QuadPart == 0;
  if (!empty) open_to_readers(companion.hold.get());
  companion.hold.reset();  // it shares no deleting, not even with this process
  const HeldFolder* logs_folder = handles.find(context.logs_folder);
  if (!empty || logs_folder == nullptr) return;
  (void)remove_entry(logs_folder->handle.get(), companion.name, false, *companion.created, calls);
}

}  // namespace velmo
