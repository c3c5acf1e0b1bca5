#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

// Follows the engine log's bytes, chunk by chunk as the engine writes them,
// for the line it writes before it shows the prompt:
//   <time>   Asking user for new disk containing "<name>".
// and after it for the line that shows the engine took the cancel:
//   <time>   User canceled the installation process.
// A line counts once it is whole (its line feed written), so a line still
// being written is never taken early. Holds at most one line, of up to
// kLongestLine bytes; a longer line is skipped.
//
// Given this run's engine path (UTF-8), a prompt counts only after the
// engine's own header line naming it, "Original Setup EXE: <path>": a
// caller's log may hold an earlier run's text until the engine rewrites it.
class DiskPromptScan {
 public:
  static constexpr std::size_t kLongestLine = 4096;

  DiskPromptScan() = default;
  explicit DiskPromptScan(std::string own_engine_path) : own_engine_path_(std::move(own_engine_path)) {}

  void feed(std::string_view bytes);
  // The slice of the first such line.
  const std::optional<std::string>& slice() const { return slice_; }
  // Whether the engine logged its cancel after that line.
  bool cancel_taken() const { return cancel_taken_; }

 private:
  void end_line();

  std::string own_engine_path_;  // empty: every prompt line counts
  bool own_run_seen_ = false;
  std::string line_;
  bool overlong_ = false;
  std::optional<std::string> slice_;
  bool cancel_taken_ = false;
};

}  // namespace velmo
