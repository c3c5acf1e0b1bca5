#pragma once

#include <cstdint>

namespace velmo {

// 1970-01-01 00:00:00 UTC in FILETIME units (100 ns since 1601).
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

}  // namespace velmo
