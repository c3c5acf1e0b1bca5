#pragma once

#include <cstdint>

namespace velmo {

// A process as another run can find it again: its id, and its creation
// time (FILETIME units), which tells it from a later process of the same id.
struct ProcessIdentity {
  std::uint32_t id = 0;
  std::uint64_t creation_file_time = 0;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

}  // namespace velmo
