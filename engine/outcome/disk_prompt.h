#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Follows the engine log's bytes, chunk by chunk, for the line the engine
// writes before it shows its disk window:
//   <time>   Asking user for new disk containing "<name>".
// for the record of a run whose disk window the launcher cancelled; what
// the launcher does about the window is decided on the window alone. A line
// counts once it is whole (its line feed written). Holds at most one line,
// of up to kLongestLine bytes; a longer line is skipped.
class DiskPromptScan {
 public:
  static constexpr std::size_t kLongestLine = 4096;

  void feed(std::string_view bytes);
  // The slice of the first such line.
  const std::optional<std::string>& slice() const { return slice_; }

 private:
  void end_line();

  std::string line_;
  bool overlong_ = false;
  std::optional<std::string> slice_;
};

}  // namespace velmo
