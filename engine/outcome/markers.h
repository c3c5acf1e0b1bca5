#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/exit_codes.h"

namespace velmo {

// How a marker is looked for in the engine's logs.
enum class MarkerMatch {
  // Its bytes anywhere in what the engine reports: its log, then the
  // companion, less the lines in which it repeats paths and its command line
  // (engine/outcome/echoed_lines.h); across chunks and across the two files.
  reported_text,
};

// A text of the engine's logs that decides the launcher's exit code when
// the engine did not succeed (an exit code other than 0 and 3010). Of the
// markers found, the one of the lowest rank decides.
struct Marker {
  std::string_view text;
  MarkerMatch match;
  std::uint32_t exit_code;
  int rank;
};

// The engine's own exit code 8 (setup was cut short and a restart is
// needed) gives 3017 in this rank: a marker ranked lower decides before it,
// any other after it.
inline constexpr int kEngineRestartCodeRank = 65;

// In the order of their ranks.
inline constexpr std::array kMarkers{
    Marker{"newer-installed-version", MarkerMatch::reported_text, exit_code::kProductVersion, 10},
    Marker{"更高版本", MarkerMatch::reported_text, exit_code::kProductVersion, 20},
    Marker{"error 112", MarkerMatch::reported_text, exit_code::kDiskFull, 30},
    Marker{"错误 112", MarkerMatch::reported_text, exit_code::kDiskFull, 40},
    Marker{"磁盘空间不足", MarkerMatch::reported_text, exit_code::kDiskFull, 50},
    Marker{"not enough space on the disk", MarkerMatch::reported_text, exit_code::kDiskFull, 60},
    Marker{"restart-required", MarkerMatch::reported_text, exit_code::kFailRebootRequired, 70},
};

inline constexpr std::size_t kMarkerCount = kMarkers.size();

inline constexpr std::size_t kLongestMarker = [] {
  std::size_t longest = 0;
  for (const Marker& marker : kMarkers) longest = marker.text.size() > longest ? marker.text.size() : longest;
  return longest;
}();

static_assert([] {
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    if (kMarkers[i].text.empty() || kMarkers[i].rank == kEngineRestartCodeRank) return false;
    if (i > 0 && kMarkers[i - 1].rank >= kMarkers[i].rank) return false;
  }
  return true;
}(), "markers of text, each of a rank of its own, in the order of their ranks");

}  // namespace velmo
