#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "common/result.h"

namespace velmo {

// What one call of a function that fills the caller's buffer made of it:
// filled with `length` elements, too small (with the size it needs, where
// it says one), or failed.
struct Filled {
  std::size_t length = 0;
};
struct TooSmall {
  std::size_t needed = 0;  // 0 when the call does not say
};
using FillStep = std::variant<Filled, TooSmall, Error>;

// Calls `fill(data, size)` with a buffer of `initial` elements, and again
// with a larger one for as long as it finds the buffer too small: of the
// size it needs where that is larger, twice the size otherwise. Gives the
// buffer cut to the length filled, or the call's error. A call that can
// keep asking for more decides itself where to stop.
template <typename T, typename Fill>
Result<std::vector<T>> fill_growing(std::size_t initial, Fill&& fill) {
  std::vector<T> buffer(initial);
  while (true) {
    const FillStep step = fill(buffer.data(), buffer.size());
    if (const Filled* filled = std::get_if<Filled>(&step)) {
      buffer.resize(filled->length);
      return buffer;
    }
    if (const Error* error = std::get_if<Error>(&step)) return *error;
    const std::size_t needed = std::get<TooSmall>(step).needed;
    buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
  }
}

}  // namespace velmo
