#pragma once

#include <cstddef>

namespace velmo {

// The units [begin, end) of an operating-system string.
struct UnitRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const UnitRange&, const UnitRange&) = default;
};

}  // namespace velmo
