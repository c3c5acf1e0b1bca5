#pragma once

// Operating-system strings: UTF-16 code units exactly as Windows hands them
// over, not necessarily valid UTF-16. Text conversions always make copies.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

using OsString = std::u16string;
using OsStringView = std::u16string_view;

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(OsStringView units);

// UTF-8 to UTF-16. Invalid input sequences become U+FFFD.
OsString to_os_string(std::string_view utf8);

// Where strict UTF-8 validation stopped. `error_length` is empty when the
// bytes end inside an unfinished sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_length;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Strict RFC 3629 validation; the first fault found, or nothing when valid.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_error(const Utf8Error& error);

// Equal length in bytes, and equal after folding A-Z to a-z only.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

}  // namespace velmo
