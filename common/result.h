#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmo {

// Kinds of errors that carry a fixed message instead of a Windows error code.
// The kind travels with the message; nothing in the launcher branches on it.
enum class ErrorKind { other, invalid_data, write_zero, not_found };

// A launcher error: a Windows error code as GetLastError gave it right after
// the failing call, or a fixed message text.
class Error {
 public:
  static Error os(std::uint32_t code) { return Error(code); }
  static Error message(ErrorKind kind, std::string text) {
    return Error(kind, std::move(text));
  }

  bool has_os_code() const { return os_code_.has_value(); }
  std::uint32_t os_code() const { return *os_code_; }
  ErrorKind kind() const { return kind_; }
  // The message text of an error without a Windows error code.
  const std::string& text() const { return text_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(std::uint32_t code) : os_code_(code) {}
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  std::optional<std::uint32_t> os_code_;
  ErrorKind kind_ = ErrorKind::other;
  std::string text_;
};

// A value or an Error. Deliberately small: `if (!r) return r.error();`.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace velmo
