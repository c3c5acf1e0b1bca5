#pragma once

#include <cstdint>

namespace velmo {

// A reading of the monotonic clock, in nanoseconds since an arbitrary origin.
struct MonotonicInstant {
  std::uint64_t nanoseconds = 0;
};

}  // namespace velmo
