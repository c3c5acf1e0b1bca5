#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace velmo {

// One synchronous write call: the number of bytes it accepted, or its error.
using WriteCall = std::function<Result<std::uint32_t>(const std::byte* data, std::uint32_t size)>;

inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";
inline constexpr std::uint32_t kStagingChunkSize = 1u << 20;

// Writes `size` bytes in chunks of at most `max_chunk` bytes, each chunk
// completely before the next; a short write continues with its rest. A write
// that accepts nothing stops with "failed to write whole buffer".
Status write_in_chunks(const std::byte* data, std::uint64_t size, std::uint32_t max_chunk,
                       const WriteCall& write);

}  // namespace velmo
