#include <windows.h>

#include <string>

#include "common/unique_handle.h"
#include "common/win32.h"
#include "common/write_loop.h"
#include "records/append_line.h"
#include "records/records.h"

namespace velmo {
namespace {

// FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL |
// SYNCHRONIZE: write access without FILE_WRITE_DATA, so every write lands at
// the end of the file as it is at that moment, whoever else appends.
constexpr DWORD kAppendOnlyAccess = 0x00120114;

}  // namespace

void append_line(const OsString& path, std::string_view text) {
  Result<OsString> target = file_call_path(path);
  if (!target) return;
  UniqueHandle file(CreateFileW(wide(*target), kAppendOnlyAccess,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, 0, nullptr));
  if (!file.valid()) return;
  // Text and line feed go out in one write so that lines appended by
  // launchers of other logons cannot interleave.
  std::string line(text);
  line.push_back('\n');
  (void)write_in_chunks(reinterpret_cast<const std::byte*>(line.data()), line.size(),
                        0xFFFFFFFFu, [&](const std::byte* data, std::uint32_t size) {
                           return write_file(file.get(), data, size);
                         });
}

void record_stage(const OsString& stage_log_path, MonotonicInstant start,
                  std::string_view stage) {
  append_line(stage_log_path,
              format_stage_record(stage, elapsed_milliseconds(start, monotonic_now())));
}

}  // namespace velmo
