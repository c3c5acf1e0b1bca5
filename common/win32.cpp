#include "common/win32.h"

#include <string>
#include <vector>

#include "common/buffer_fill.h"
#include "common/path.h"

namespace velmo {

Result<OsString> filled_text(std::size_t initial, const TextCall& call) {
  Result<std::vector<wchar_t>> text = fill_growing<wchar_t>(initial, [&](wchar_t* data, std::size_t size) -> FillStep {
    const DWORD length = call(data, static_cast<DWORD>(size));
    if (length == 0) return last_error();
    if (length < size) return Filled{length};
    return TooSmall{length};
  });
  if (!text) return text.error();
  return from_wide(text->data(), text->size());
}

std::optional<OsString> environment_variable(OsStringView name) {
  const OsString key(name);
  // Set empty, the variable's length is 0 too, without the error.
  Result<std::vector<wchar_t>> value = fill_growing<wchar_t>(256, [&](wchar_t* data, std::size_t size) -> FillStep {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide(key), data, static_cast<DWORD>(size));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return last_error();
    if (length < size) return Filled{length};
    return TooSmall{length};  // `length` includes the terminating zero here
  });
  if (!value) return std::nullopt;
  return from_wide(value->data(), value->size());
}

Result<OsString> full_path_name(OsStringView path) {
  const OsString input(path);
  return filled_text(MAX_PATH, [&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(wide(input), size, buffer, nullptr);
  });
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
