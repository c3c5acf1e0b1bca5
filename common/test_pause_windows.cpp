#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/link_rules.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
void pause_for_test(OsStringView point, OsStringView note) {
  const std::optional<OsString> points = environment_variable(u"VELMO_TEST_PAUSE");
  if (!points) return;
  // One point, or several separated by ";".
  bool named = false;
  for (std::size_t start = 0; start <= points->size() && !named;) {
    const std::size_t end = std::min(points->find(u';', start), points->size());
    named = OsStringView(*points).substr(start, end - start) == point;
    start = end + 1;
  }
  if (!named) return;
  const std::optional<OsString> folder = environment_variable(u"VELMO_TEST_PAUSE_DIR");
  if (!folder || folder->empty()) return;
  const OsString base = *folder + u"\\" + OsString(point);
  const OsString reached = base + u".reached";
  const OsString go = base + u".go";
  // Written under another name first, so that the test never reads half a note.
  const OsString partial = reached + u".part";
  {
    UniqueHandle file(CreateFileW(wide(partial), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::string text = to_utf8_lossy(note);
    DWORD written = 0;
    if (file.valid() && !text.empty()) WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  MoveFileExW(wide(partial), wide(reached), MOVEFILE_REPLACE_EXISTING);
  while (GetFileAttributesW(wide(go)) == INVALID_FILE_ATTRIBUTES) Sleep(10);
}

std::optional<std::vector<std::uint8_t>> link_owner_for_test() {
  if (environment_variable(u"VELMO_TEST_LINK_OWNER") != OsString(u"administrators")) return std::nullopt;
  return std::vector<std::uint8_t>(kAdministratorsSid.begin(), kAdministratorsSid.end());
}

bool prompt_answers_for_test() { return environment_variable(u"VELMO_TEST_PROMPT_ANSWERS") != OsString(u"none"); }

std::optional<OsString> test_setting(OsStringView name) { return environment_variable(name); }
#else
void pause_for_test(OsStringView, OsStringView) {}
bool prompt_answers_for_test() { return true; }
std::optional<std::vector<std::uint8_t>> link_owner_for_test() { return std::nullopt; }
std::optional<OsString> test_setting(OsStringView) { return std::nullopt; }
#endif

}  // namespace velmo
