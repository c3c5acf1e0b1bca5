#include "engine/outcome/log_scan.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "common/exit_codes.h"
#include "engine/outcome/echoed_lines.h"

namespace velmo {
namespace {

// The engine's own log lines, alike from 6.0 to 6.4.
constexpr std::string_view kDefaultedBegin = "Defaulting to ";
constexpr std::string_view kDefaultedEnd = "for suppressed message box";
constexpr std::string_view kCancelled = "User canceled the installation process.";
constexpr std::string_view kHeader = "Setup version: Inno Setup version ";
constexpr std::string_view kSucceeded = "Installation process succeeded.";

// How many bytes of `text` are matched once `next` follows, when `matched`
// were: the longest prefix of `text` that ends the bytes seen so far.
std::size_t advance(std::string_view text, std::size_t matched, char next) {
  for (;;) {
    if (text[matched] == next) return matched + 1;
    if (matched == 0) return 0;
    // Fall back to the longest border of the matched part.
    std::size_t border = matched - 1;
    while (border > 0 && text.substr(0, border) != text.substr(matched - border, border)) --border;
    matched = border;
  }
}

bool cancel_after_suppressed_default(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = text.find(kDefaultedBegin, at);
    if (begin == std::string_view::npos) return false;
    const std::size_t after = begin + kDefaultedBegin.size();
    const std::size_t line_end = std::min(text.find('\n', after), text.size());
    const std::size_t end = text.find(kDefaultedEnd, after);
    if (end != std::string_view::npos && end < line_end) {
      return text.find(kCancelled, end + kDefaultedEnd.size()) != std::string_view::npos;
    }
    at = line_end;
  }
}

// Whether `reported`, what the engine reports, holds the marker.
bool holds(std::string_view reported, const Marker& marker) {
  switch (marker.match) {
    case MarkerMatch::reported_text: return reported.find(marker.text) != std::string_view::npos;
  }
  return false;
}

// The marker of the lowest rank that `reported` holds: the first in the table.
const Marker* find_marker(std::string_view reported) {
  for (const Marker& marker : kMarkers) {
    if (holds(reported, marker)) return &marker;
  }
  return nullptr;
}

bool is_success_code(std::uint32_t engine_exit_code) {
  return engine_exit_code == exit_code::kSuccess || engine_exit_code == exit_code::kRebootRequired;
}

// What the log holds that can decide. `marker` is the marker of the lowest
// rank found, if any; the rest is looked for only when the code needs it.
struct Findings {
  bool cut_short = false;
  const Marker* marker = nullptr;
  bool suppressed_cancel = false;
};

EngineOutcome decide(std::uint32_t engine_exit_code, const Findings& found) {
  const Marker* marker = found.marker;
  const auto by_code = [&](std::uint32_t code) { return EngineOutcome{code, engine_exit_code, DecidedByEngineExitCode{}}; };
  const auto by_marker = [&] { return EngineOutcome{marker->exit_code, engine_exit_code, DecidedByMarker{marker->text}}; };
  if (is_success_code(engine_exit_code)) {
    if (found.cut_short) return {exit_code::kInstallFailure, engine_exit_code, DecidedByCutShort{}};
    return by_code(engine_exit_code);
  }
  if (marker && marker->rank < kEngineRestartCodeRank) return by_marker();
  if (engine_exit_code == 8) return by_code(exit_code::kFailRebootRequired);
  if (marker) return by_marker();
  if (engine_exit_code == 2 || engine_exit_code == 5) {
    // Under /SUPPRESSMSGBOXES an error box takes its default answer, which
    // the engine reports as the user's cancel: the installation failed.
    if (found.suppressed_cancel) return {exit_code::kInstallFailure, engine_exit_code, DecidedBySuppressedCancel{}};
    return by_code(exit_code::kUserExit);
  }
  return by_code(exit_code::kInstallFailure);
}

// Sets the bit of every marker that `reported` holds.
void note_markers(std::string_view reported, std::bitset<kMarkerCount>& found) {
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    if (holds(reported, kMarkers[i])) found.set(i);
  }
}

std::string last_bytes(std::string_view text, std::size_t count) {
  return std::string(text.substr(text.size() > count ? text.size() - count : 0));
}

}  // namespace

std::uint32_t classify_outcome(std::uint32_t engine_exit_code, std::string_view log_text) {
  return decide_outcome(engine_exit_code, log_text).exit_code;
}

EngineOutcome decide_outcome(std::uint32_t engine_exit_code, std::string_view log_text) {
  // Codes 0 and 3010 look at the engine's own entries alone.
  if (is_success_code(engine_exit_code)) {
    EngineEntryScan entries;
    entries.feed(log_text);
    entries.finish();
    return decide(engine_exit_code, {entries.cut_short()});
  }
  // What the engine reports, not the names it repeats.
  const std::string reported = without_echoed_lines(log_text);
  return decide(engine_exit_code, {false, find_marker(reported), cancel_after_suppressed_default(reported)});
}

void EngineEntryScan::feed(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    if (head_.size() <= kHeadBytes) head_.append(bytes.substr(at, std::min(end - at, kHeadBytes + 1 - head_.size())));
    if (end == bytes.size()) return;
    end_line();
    at = end + 1;
  }
}

void EngineEntryScan::finish() {
  if (!head_.empty()) end_line();
}

void EngineEntryScan::end_line() {
  std::string_view line = head_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Longer than the bytes held, a line is none of the two.
  if (head_.size() <= kHeadBytes) {
    if (const std::optional<std::string_view> text = entry_text(line)) {
      header_ = header_ || text->starts_with(kHeader);
      success_ = success_ || *text == kSucceeded;
    }
  }
  head_.clear();
}

void SuppressedCancelScan::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && stage_ != Stage::cancelled) {
    const std::string_view wanted = stage_ == Stage::default_line ? kDefaultedBegin
                                    : stage_ == Stage::answer     ? kDefaultedEnd
                                                                  : kCancelled;
    if (matched_ == 0 && stage_ != Stage::answer) {
      // Nothing begun: only the first byte of the text can begin it.
      i = std::min(bytes.find(wanted.front(), i), bytes.size());
      if (i == bytes.size()) break;
    }
    const char byte = bytes[i++];
    if (stage_ == Stage::answer && byte == '\n') {
      stage_ = Stage::default_line;
      matched_ = 0;
      continue;
    }
    matched_ = advance(wanted, matched_, byte);
    if (matched_ < wanted.size()) continue;
    matched_ = 0;
    stage_ = stage_ == Stage::default_line ? Stage::answer
             : stage_ == Stage::answer     ? Stage::cancel
                                           : Stage::cancelled;
  }
}

void LogMarkerScan::begin_file() {
  file_filter_ = accepted_filter_;  // a line may run on into the next file
  file_found_.reset();
  file_cancel_ = accepted_cancel_;  // the line and the cancel may lie in two files
  file_entries_ = accepted_entries_;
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
  file_entries_.feed(chunk);
  std::string window = carry_;
  file_filter_.feed(chunk, [&](std::string_view reported) {
    // Not from an echoed line: a caller's argument can hold the prompt's text.
    disk_prompt_.feed(reported);
    file_cancel_.feed(reported);
    window.append(reported);
  });
  note_markers(window, file_found_);
  carry_ = last_bytes(window, kLongestMarker - 1);
}

void LogMarkerScan::end_file(bool read_whole) {
  if (!read_whole || !file_valid_ || !utf8_pending_.empty()) return;
  accepted_ |= file_found_;
  accepted_tail_ = carry_;
  accepted_cancel_ = file_cancel_;
  accepted_entries_ = file_entries_;
  accepted_filter_ = file_filter_;
}

std::uint32_t LogMarkerScan::classify(std::uint32_t engine_exit_code) const {
  return outcome(engine_exit_code).exit_code;
}

EngineOutcome LogMarkerScan::outcome(std::uint32_t engine_exit_code) const {
  if (is_success_code(engine_exit_code)) {
    EngineEntryScan entries = accepted_entries_;
    entries.finish();
    return decide(engine_exit_code, {entries.cut_short()});
  }
  // The last line of the kept text, which no line feed has decided yet.
  std::bitset<kMarkerCount> found = accepted_;
  SuppressedCancelScan cancel = accepted_cancel_;
  EchoedLineFilter rest = accepted_filter_;
  std::string window = accepted_tail_;
  rest.finish([&](std::string_view reported) {
    cancel.feed(reported);
    window.append(reported);
  });
  note_markers(window, found);
  const Marker* marker = nullptr;
  for (std::size_t i = 0; i < kMarkers.size() && !marker; ++i) {
    if (found.test(i)) marker = &kMarkers[i];
  }
  return decide(engine_exit_code, {false, marker, cancel.found()});
}

OsString companion_log_path(OsStringView engine_log_path) {
  return to_os_string(to_utf8_lossy(engine_log_path) + ".silent.log");
}

}  // namespace velmo
