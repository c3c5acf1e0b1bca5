#include "engine/outcome.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "common/exit_codes.h"
#include "launcher/workspace.h"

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

bool is_separator(char16_t u) { return u == u'\\' || u == u'/'; }

bool is_ascii_letter(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }

bool starts_with_drive(OsStringView path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == u':';
}

// The end of the path component starting at `from`.
std::size_t component_end(OsStringView path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) ++from;
  return from;
}

// The part of `folder` a rooted path is resolved against: "X:",
// "\\?\X:", "\\?\UNC\server\share" or "\\server\share"; empty when none.
OsStringView drive_of(OsStringView folder) {
  if (starts_with_drive(folder)) return folder.substr(0, 2);
  constexpr OsStringView kExtended = u"\\\\?\\";
  if (folder.starts_with(kExtended)) {
    const OsStringView rest = folder.substr(kExtended.size());
    if (starts_with_drive(rest)) return folder.substr(0, kExtended.size() + 2);
    if (rest.size() > 3 && rest.substr(0, 3) == u"UNC" && is_separator(rest[3])) {
      const std::size_t server_end = component_end(folder, kExtended.size() + 4);
      return folder.substr(0, component_end(folder, server_end + 1));
    }
    return {};
  }
  if (folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1])) {
    const std::size_t server_end = component_end(folder, 2);
    return folder.substr(0, component_end(folder, server_end + 1));
  }
  return {};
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

OsString resolve_log_path(OsStringView path, OsStringView run_folder) {
  const bool absolute = (starts_with_drive(path) && path.size() >= 3 && is_separator(path[2])) ||
                        (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
  if (absolute) return OsString(path);
  if (!path.empty() && is_separator(path[0])) {
    OsString resolved(drive_of(run_folder));
    resolved.append(path);
    return resolved;
  }
  return join_path(run_folder, path);
}

}  // namespace velmo
