#include "engine/outcome.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "common/exit_codes.h"

namespace velmo {
namespace {

enum class Marker { newer_version, disk_full, restart_required };

struct MarkerText {
  std::string_view bytes;
  Marker marker;
};

// Searched in this order; the first one found decides.
constexpr std::array kMarkers{
    MarkerText{"newer-installed-version", Marker::newer_version},
    MarkerText{"更高版本", Marker::newer_version},
    MarkerText{"error 112", Marker::disk_full},
    MarkerText{"错误 112", Marker::disk_full},
    MarkerText{"磁盘空间不足", Marker::disk_full},
    MarkerText{"not enough space on the disk", Marker::disk_full},
    MarkerText{"restart-required", Marker::restart_required},
};

constexpr std::size_t kLongestMarker = 28;  // "not enough space on the disk"
static_assert(kMarkers.size() == 7);

std::optional<Marker> find_marker(std::string_view text) {
  for (const MarkerText& m : kMarkers) {
    if (text.find(m.bytes) != std::string_view::npos) return m.marker;
  }
  return std::nullopt;
}

std::uint32_t decide(std::uint32_t engine_exit_code, std::optional<Marker> marker) {
  if (marker == Marker::newer_version) return exit_code::kProductVersion;
  if (marker == Marker::disk_full) return exit_code::kDiskFull;
  if (engine_exit_code == 8 || marker == Marker::restart_required) {
    return exit_code::kFailRebootRequired;
  }
  if (engine_exit_code == 2 || engine_exit_code == 5) return exit_code::kUserExit;
  return exit_code::kInstallFailure;
}

std::string last_bytes(std::string_view text, std::size_t count) {
  return std::string(text.substr(text.size() > count ? text.size() - count : 0));
}

}  // namespace

std::uint32_t classify_outcome(std::uint32_t engine_exit_code, std::string_view log_text) {
  if (engine_exit_code == exit_code::kSuccess) return exit_code::kSuccess;
  if (engine_exit_code == exit_code::kRebootRequired) return exit_code::kRebootRequired;
  return decide(engine_exit_code, find_marker(log_text));
}

void LogMarkerScan::begin_file() {
  file_found_.reset();
  carry_ = accepted_tail_;  // a marker may begin at the end of the kept text
  utf8_pending_.clear();
  file_valid_ = true;
}

void LogMarkerScan::feed(std::string_view chunk) {
  if (!file_valid_) return;
  std::string checked = utf8_pending_ + std::string(chunk);
  utf8_pending_.clear();
  if (const std::optional<Utf8Error> fault = find_utf8_error(checked)) {
    if (fault->error_length) {
      file_valid_ = false;
      return;
    }
    utf8_pending_ = checked.substr(fault->valid_up_to);
  }
  const std::string window = carry_ + std::string(chunk);
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    if (window.find(kMarkers[i].bytes) != std::string::npos) file_found_.set(i);
  }
  carry_ = last_bytes(window, kLongestMarker - 1);
}

void LogMarkerScan::end_file(bool read_whole) {
  if (!read_whole || !file_valid_ || !utf8_pending_.empty()) return;
  accepted_ |= file_found_;
  accepted_tail_ = carry_;
}

std::uint32_t LogMarkerScan::classify(std::uint32_t engine_exit_code) const {
  if (engine_exit_code == exit_code::kSuccess) return exit_code::kSuccess;
  if (engine_exit_code == exit_code::kRebootRequired) return exit_code::kRebootRequired;
  std::optional<Marker> marker;
  for (std::size_t i = 0; i < kMarkers.size() && !marker; ++i) {
    if (accepted_.test(i)) marker = kMarkers[i].marker;
  }
  return decide(engine_exit_code, marker);
}

OsString companion_log_path(OsStringView engine_log_path) {
  return to_os_string(to_utf8_lossy(engine_log_path) + ".silent.log");
}

}  // namespace velmo
