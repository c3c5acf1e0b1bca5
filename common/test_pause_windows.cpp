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
  wchar_t wanted[256] = {};
  const DWORD wanted_length = GetEnvironmentVariableW(L"VELMO_TEST_PAUSE", wanted, 256);
  if (wanted_length == 0 || wanted_length >= 256) return;
  // One point, or several separated by ";".
  const OsString points = from_wide(wanted, wanted_length);
  bool named = false;
  for (std::size_t start = 0; start <= points.size() && !named;) {
    const std::size_t end = std::min(points.find(u';', start), points.size());
    named = OsStringView(points).substr(start, end - start) == point;
    start = end + 1;
  }
  if (!named) return;
  std::vector<wchar_t> folder(32768);
  const DWORD length = GetEnvironmentVariableW(L"VELMO_TEST_PAUSE_DIR", folder.data(), static_cast<DWORD>(folder.size()));
  if (length == 0 || length >= folder.size()) return;
  const OsString base = from_wide(folder.data(), length) + u"\\" + OsString(point);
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
  wchar_t claimed[32] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMO_TEST_LINK_OWNER", claimed, 32);
  if (length == 0 || length >= 32 || from_wide(claimed, length) != u"administrators") return std::nullopt;
  return std::vector<std::uint8_t>(kAdministratorsSid.begin(), kAdministratorsSid.end());
}

bool prompt_answers_for_test() {
  wchar_t value[8] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMO_TEST_PROMPT_ANSWERS", value, 8);
  return !(length > 0 && length < 8 && from_wide(value, length) == u"none");
}

std::optional<VolumeTraits> volume_traits_for_test() {
  wchar_t claimed[16] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMO_TEST_VOLUME", claimed, 16);
  if (length == 0 || length >= 16) return std::nullopt;
  const OsString kind = from_wide(claimed, length);
  if (kind == u"no-acls") return VolumeTraits{0, kDeviceDisk, 0};
  if (kind == u"remote") return VolumeTraits{kPersistentAcls, kDeviceNetworkFileSystem, kRemoteDevice};
  return std::nullopt;
}
#else
void pause_for_test(OsStringView, OsStringView) {}
bool prompt_answers_for_test() { return true; }
std::optional<std::vector<std::uint8_t>> link_owner_for_test() { return std::nullopt; }
std::optional<VolumeTraits> volume_traits_for_test() { return std::nullopt; }
#endif

}  // namespace velmo
