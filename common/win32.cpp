#include "common/win32.h"

#include <string>
#include <vector>

#include "common/path.h"

namespace velmo {

std::optional<OsString> environment_variable(OsStringView name) {
  const OsString key(name);
  std::vector<wchar_t> buffer(256);
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide(key), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return OsString();
    }
    if (length < buffer.size()) return from_wide(buffer.data(), length);
    buffer.resize(length);  // `length` includes the terminating zero here
  }
}

Result<OsString> full_path_name(OsStringView path) {
  const OsString input(path);
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetFullPathNameW(wide(input), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0) return last_error();
    if (length < buffer.size()) return from_wide(buffer.data(), length);
    buffer.resize(length);  // too small: `length` is the size needed
  }
}

Result<std::uint32_t> write_file(HANDLE file, const std::byte* data, std::uint32_t size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) return last_error();
  return static_cast<std::uint32_t>(written);
}

bool same_file_name(OsStringView a, OsStringView b) {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

Result<OsString> file_call_path(OsStringView path) {
  return win32_file_path(path, full_path_name);
}

}  // namespace velmo
