#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/os_string.h"
#include "common/run_outcome.h"
#include "engine/outcome/disk_prompt.h"
#include "engine/outcome/echoed_lines.h"
#include "engine/outcome/markers.h"

namespace velmo {

// The launcher's exit code for an engine run: from the engine's exit code
// and the bytes of its logs (engine log followed by companion log), leaving
// out the lines in which the engine repeats paths and its command line
// (engine/outcome/echoed_lines.h): a folder's name is no report of the engine's.
// A success code (0, 3010) counts unless the log shows the engine began
// (its header) but never logged the end of a successful installation: an
// engine ended from outside may report 0 (Wine gives 0 to a killed process).
std::uint32_t classify_outcome(std::uint32_t engine_exit_code, std::string_view log_text);
// The same code, with the engine's exit code and what decided it.
EngineOutcome decide_outcome(std::uint32_t engine_exit_code, std::string_view log_text);

// Follows a byte stream for the engine's cancel that no one made: a line
// "Defaulting to <answer> for suppressed message box ..." (an error box
// answered by its default under /SUPPRESSMSGBOXES), then, anywhere after
// it, "User canceled the installation process.". Byte by byte, so that it
// holds across chunks and files in a few words of state.
class SuppressedCancelScan {
 public:
  void feed(std::string_view bytes);
  bool found() const { return stage_ == Stage::cancelled; }

 private:
  enum class Stage : std::uint8_t { default_line, answer, cancel, cancelled };
  Stage stage_ = Stage::default_line;
  std::size_t matched_ = 0;  // bytes of the text this stage looks for
};

// Follows a byte stream, line by line, for two entries of the engine's own
// (a line that begins with its timestamp), written by 6.0.5, 6.2.0, 6.3.1
// and 6.4.1 alike: its header, "Setup version: Inno Setup version ...", the
// second line of every log, and "Installation process succeeded.", on
// every successful path (a fresh install, an upgrade, a restart needed, a
// one-file setup). Holds a line's first bytes only.
class EngineEntryScan {
 public:
  void feed(std::string_view bytes);
  // The end of the text: a last line without a line feed is decided now.
  void finish();
  // The engine began its log but never logged a successful end.
  bool cut_short() const { return header_ && !success_; }

 private:
  static constexpr std::size_t kHeadBytes = 96;  // a timestamp and the longest entry looked for
  void end_line();

  std::string head_;
  bool header_ = false;
  bool success_ = false;
};

// The markers of a log text gathered file by file and chunk by chunk, so
// that logs of any size are classified in bounded memory. Gives the same
// result as classify_outcome over the whole text: a file that is unreadable
// or not valid UTF-8 as a whole counts as empty, and a marker may run across
// chunks and across the two files; the echoed lines are left out the same way.
class LogMarkerScan {
 public:
  void begin_file();
  void feed(std::string_view chunk);
  // `read_whole` is false when reading the file failed part-way or at all.
  void end_file(bool read_whole);
  std::uint32_t classify(std::uint32_t engine_exit_code) const;
  EngineOutcome outcome(std::uint32_t engine_exit_code) const;
  // The slice the engine log asked for before a disk window, if it did.
  const std::optional<std::string>& asked_slice() const { return disk_prompt_.slice(); }

 private:
  std::bitset<kMarkerCount> accepted_;  // a bit a marker of engine/outcome/markers.h, found in the files kept so far
  std::string accepted_tail_;           // the kept text's last bytes
  SuppressedCancelScan accepted_cancel_;
  EngineEntryScan accepted_entries_;
  EchoedLineFilter accepted_filter_;  // in the kept text's last line
  SuppressedCancelScan file_cancel_;
  EngineEntryScan file_entries_;
  EchoedLineFilter file_filter_;
  std::bitset<kMarkerCount> file_found_;
  std::string carry_;         // last bytes before the next chunk
  std::string utf8_pending_;  // an unfinished sequence at a chunk's end
  bool file_valid_ = true;
  DiskPromptScan disk_prompt_;
};

// The engine log path with ".silent.log" appended.
OsString companion_log_path(OsStringView engine_log_path);

}  // namespace velmo
