#include "common/phase_marks.h"

#ifdef VELMO_TEST_HOOKS

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "common/win32.h"

namespace velmo {
namespace {

struct Mark {
  const char* point;
  std::uint64_t monotonic_ns;
  std::uint64_t system_time;  // FILETIME units since 1601
};

// Fixed storage: a mark costs two clock readings and nothing else, so the
// profile does not shift the phases it measures.
std::array<Mark, 64> marks;
std::size_t mark_count = 0;

Mark reading(const char* point) {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t system_time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return {point, monotonic_now().nanoseconds, system_time};
}

std::string format_mark(const Mark& mark) {
  return std::string(mark.point) + " " + std::to_string(mark.monotonic_ns) + " " +
         std::to_string(mark.system_time) + "\n";
}

void write_text(HANDLE file, const std::string& text) {
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void mark_phase(const char* point) {
  if (mark_count < marks.size()) marks[mark_count++] = reading(point);
}

// "<point> <monotonic ns> <system time>" per line, in the order reached; a
// last line "marks-written" tells how long writing the others took.
void write_phase_marks() {
  const std::optional<OsString> path = environment_variable(u"VELMO_PROFILE_MARKS");
  if (!path || path->empty()) return;
  UniqueHandle file(CreateFileW(wide(*path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file.valid()) return;
  std::string text;
  for (std::size_t i = 0; i < mark_count; ++i) text += format_mark(marks[i]);
  write_text(file.get(), text);
  write_text(file.get(), format_mark(reading("marks-written")));
}

}  // namespace velmo

#endif
