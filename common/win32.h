#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "common/os_string.h"
#include "common/result.h"

namespace velmo {

// The thread's last error as a launcher error; read right after the call.
inline Error last_error() { return Error::os(GetLastError()); }

// OsString and wchar_t text are both UTF-16 on Windows.
inline const wchar_t* wide(const OsString& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline OsString from_wide(const wchar_t* text, std::size_t length) {
  return OsString(reinterpret_cast<const char16_t*>(text), length);
}

// One synchronous WriteFile call at the handle's current position.
Result<std::uint32_t> write_file(HANDLE file, const std::byte* data, std::uint32_t size);

// GetEnvironmentVariableW, grown until the value fits: nothing when the
// variable is not set, an empty text when it is set empty.
std::optional<OsString> environment_variable(OsStringView name);

// GetFullPathNameW, grown until the result fits.
Result<OsString> full_path_name(OsStringView path);

// The text a Windows call writes into the caller's buffer by the common
// rule: it returns the text's length, or the size it needs when the buffer
// is too small, or 0 when it fails (its error is then the last error).
// Grown until the text fits (common/buffer_fill.h).
using TextCall = std::function<DWORD(wchar_t* buffer, DWORD size)>;
Result<OsString> filled_text(std::size_t initial, const TextCall& call);

// Whether two names are the same to the file system: CompareStringOrdinal
// ignoring letter case.
bool same_file_name(OsStringView a, OsStringView b);

// The path in the form Windows file calls take (see common/path.h),
// ready to pass with wide().
Result<OsString> file_call_path(OsStringView path);

}  // namespace velmo

#include "common/monotonic.h"

namespace velmo {

// QueryPerformanceCounter as nanoseconds.
inline MonotonicInstant monotonic_now() {
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  const std::uint64_t whole = ticks / per_second;
  const std::uint64_t part = ticks % per_second;
  return {whole * 1'000'000'000ULL + part * 1'000'000'000ULL / per_second};
}

}  // namespace velmo
