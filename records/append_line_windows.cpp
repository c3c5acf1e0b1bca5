#include <windows.h>

#include <string>

#include "common/path.h"
#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "common/write_loop.h"
#include "records/append_line.h"
#include "records/records.h"

namespace velmo {
namespace {

// FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL |
// SYNCHRONIZE: write access without FILE_WRITE_DATA, so every write lands at
// the end of the file as it is at that moment, whoever else appends. Reading
// its attributes as well tells a link at the log's name.
constexpr ACCESS_MASK kAppendOnlyAccess = 0x00120114 | FILE_READ_ATTRIBUTES;

// Opens an existing log, or creates a new one; a name that turns up taken
// in between is opened once more. Exclusive creation never follows a link.
Result<UniqueHandle> open_log(const HeldFolder& folder, OsStringView name) {
  OpenRequest request{kAppendOnlyAccess, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT};
  Result<UniqueHandle> opened = open_in_folder(folder.handle.get(), name, request);
  if (opened || opened.error().os_code() != ERROR_FILE_NOT_FOUND) return opened;
  request.disposition = FILE_CREATE;
  opened = open_in_folder(folder.handle.get(), name, request);
  if (opened || opened.error().os_code() != ERROR_ALREADY_EXISTS) return opened;
  request.disposition = FILE_OPEN;
  return open_in_folder(folder.handle.get(), name, request);
}

}  // namespace

void append_line(const HeldFolder& folder, OsStringView name, std::string_view text) {
  Result<UniqueHandle> file = open_log(folder, name);
  if (!file || is_link(folder.handle.get(), file->get(), name) || !has_one_name(file->get())) return;
  // Text and line feed go out in one write so that lines appended by
  // launchers of other logons cannot interleave.
  std::string line(text);
  line.push_back('\n');
  (void)write_in_chunks(reinterpret_cast<const std::byte*>(line.data()), line.size(),
                        0xFFFFFFFFu, [&](const std::byte* data, std::uint32_t size) {
                           return write_file(file->get(), data, size);
                         });
}

void append_line(const RunHandles& handles, OsStringView path, std::string_view text) {
  const std::optional<OsString> folder_path = parent_path(path);
  const std::optional<OsString> name = file_name(path);
  if (!folder_path || !name) return;
  if (const HeldFolder* folder = handles.find(*folder_path)) append_line(*folder, *name, text);
}

void record_stage(const RunHandles& handles, OsStringView stage_log_path, MonotonicInstant start,
                  std::string_view stage) {
  append_line(handles, stage_log_path,
              format_stage_record(stage, elapsed_milliseconds(start, monotonic_now())));
}

}  // namespace velmo
