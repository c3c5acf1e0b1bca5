// Input: first byte below 0xC0 picks an exit code from kCodes (byte % 16), otherwise the next four bytes are the exit code (little-endian); the rest is the log text.
//
// decide_outcome yields only the codes its rules name (the markers' of
// engine/outcome/markers.h and its own), and equals a plain evaluation of the
// rules over the lines that are not echoed (split up front, each line judged
// whole): a success code from a log cut short after the engine's header
// fails; of the markers found, the one of the lowest rank decides, the
// engine's code 8 in its rank among them. Only the markers' rows are shared;
// how a row is looked for and how the ranks decide are worked out here.
// LogMarkerScan, fed the same valid UTF-8 text in chunks, gives the same.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "engine/outcome/log_scan.h"
#include "engine/outcome/markers.h"

namespace {

// The codes the table names, some neighbours, and the extremes.
constexpr std::uint32_t kCodes[16] = {0, 3010, 8, 2, 5, 1, 3, 4, 6, 7, 112, 1602, 1603, 1638, 3017, 0xFFFFFFFF};

bool contains(const std::string& text, std::string_view marker) {
  return text.find(marker) != std::string::npos;
}

// Line by line: a line holding "Defaulting to " and after it "for
// suppressed message box", then the cancel text anywhere after that.
bool suppressed_default_then_cancel(const std::string& log) {
  std::size_t line_start = 0;
  while (line_start <= log.size()) {
    std::size_t line_end = log.find('\n', line_start);
    if (line_end == std::string::npos) line_end = log.size();
    const std::string line = log.substr(line_start, line_end - line_start);
    const std::size_t begin = line.find("Defaulting to ");
    if (begin != std::string::npos) {
      const std::size_t end = line.find("for suppressed message box", begin + 14);
      if (end != std::string::npos) {
        return log.find("User canceled the installation process.", line_start + end + 26) != std::string::npos;
      }
    }
    line_start = line_end + 1;
  }
  return false;
}

bool is_stamp(const std::string& line) {
  const std::string pattern = "dddd-dd-dd dd:dd:dd.ddd   ";
  if (line.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (pattern[i] == 'd' ? !digit : line[i] != pattern[i]) return false;
  }
  return true;
}

bool begins_with_path(const std::string& text) {
  const bool drive =
      text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\';
  return drive || text.rfind("\\\\", 0) == 0;
}

// The text with every echoed line emptied, its line feed kept.
std::string reported_lines(const std::string& log) {
  std::string kept;
  bool entry_echoed = false;
  std::size_t start = 0;
  while (start <= log.size()) {
    std::size_t end = log.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = log.size();
    // Judged by its first 96 bytes, as many as the scan holds of a line.
    std::string line = log.substr(start, std::min<std::size_t>(end - start, 96));
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    bool echoed = entry_echoed;
    if (is_stamp(line)) {
      entry_echoed = false;
      for (std::string_view prefix : velmo::kEchoedEntries) {
        if (line.compare(26, prefix.size(), prefix) == 0) entry_echoed = true;
      }
      // An entry that begins with a path is echoed on its first line only.
      echoed = entry_echoed || begins_with_path(line.substr(26));
    } else if (!entry_echoed) {
      const std::size_t text = line.find_first_not_of(' ');
      echoed = begins_with_path(text == std::string::npos ? "" : line.substr(text));
    }
    // An echoed line's own bytes go, the BOM before them too.
    if (!echoed) kept += log.substr(start, end - start);
    if (!last) kept += '\n';
    start = end + 1;
  }
  return kept;
}

// Line by line: an entry (a timestamped line of at most 96 bytes before its
// line feed) beginning with the engine's header, and none that is its
// successful end.
bool cut_short(const std::string& log) {
  bool header = false;
  bool success = false;
  std::size_t start = 0;
  while (start <= log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.size() > 96) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!is_stamp(line)) continue;
    header = header || line.compare(26, 34, "Setup version: Inno Setup version ") == 0;
    success = success || line.substr(26) == "Installation process succeeded.";
  }
  return header && !success;
}

bool found(const std::string& reported, const velmo::Marker& marker) {
  switch (marker.match) {
    case velmo::MarkerMatch::reported_text: return contains(reported, marker.text);
  }
  std::abort();
}

struct Decision {
  std::uint32_t code;
  const velmo::Marker* marker;  // the marker that decided, if one did
};

Decision decision_table(std::uint32_t code, const std::string& raw_log) {
  if (code == 0 || code == 3010) return {cut_short(raw_log) ? 1603 : code, nullptr};
  const std::string log = reported_lines(raw_log);
  const velmo::Marker* lowest = nullptr;
  for (const velmo::Marker& marker : velmo::kMarkers) {
    if (found(log, marker) && (lowest == nullptr || marker.rank < lowest->rank)) lowest = &marker;
  }
  if (lowest && lowest->rank < velmo::kEngineRestartCodeRank) return {lowest->exit_code, lowest};
  if (code == 8) return {3017, nullptr};
  if (lowest) return {lowest->exit_code, lowest};
  if ((code == 2 || code == 5) && suppressed_default_then_cancel(log)) return {1603, nullptr};
  if (code == 2 || code == 5) return {1602, nullptr};
  return {1603, nullptr};
}

bool named_by_the_rules(std::uint32_t result) {
  for (const std::uint32_t own : {0u, 1602u, 1603u, 3010u, 3017u}) {
    if (result == own) return true;
  }
  for (const velmo::Marker& marker : velmo::kMarkers) {
    if (result == marker.exit_code) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t code = 0;
  std::size_t text_start = 1;
  if (data[0] < 0xC0) {
    code = kCodes[data[0] % 16];
  } else {
    for (std::size_t k = 0; k < 4 && 1 + k < size; ++k) code |= std::uint32_t{data[1 + k]} << (8 * k);
    text_start = size < 5 ? size : 5;
  }
  const std::string log(reinterpret_cast<const char*>(data) + text_start, size - text_start);

  const velmo::EngineOutcome outcome = velmo::decide_outcome(code, log);
  const std::uint32_t result = outcome.exit_code;
  if (!named_by_the_rules(result)) {
    std::fprintf(stderr, "code %u gave %u, outside the table\n", code, result);
    std::abort();
  }
  const Decision expected = decision_table(code, log);
  const auto* by_marker = std::get_if<velmo::DecidedByMarker>(&outcome.cause);
  if (result != expected.code || (by_marker != nullptr) != (expected.marker != nullptr) ||
      (by_marker && by_marker->marker != expected.marker->text)) {
    std::fprintf(stderr, "code %u: decide_outcome %u, decision table %u\n", code, result, expected.code);
    std::abort();
  }
  if (!velmo::find_utf8_error(log)) {
    velmo::LogMarkerScan scan;
    scan.begin_file();
    const std::size_t chunk = 1 + data[0] % 13;
    for (std::size_t at = 0; at < log.size(); at += chunk) scan.feed(std::string_view(log).substr(at, chunk));
    scan.end_file(true);
    if (scan.outcome(code) != outcome) {
      std::fprintf(stderr, "code %u: LogMarkerScan %u, decide_outcome %u\n", code, scan.classify(code), result);
      std::abort();
    }
  }
  return 0;
}
