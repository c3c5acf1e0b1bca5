#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The lines of an engine log that repeat text the engine did not choose
// rather than report what the engine found: its own path, its command line,
// the files and folders it makes, replaces or removes, whose names come from
// LOCALAPPDATA and /DIR=, the programs the setup runs, and the name of a
// program that has one of its files open, which that program's maker or the
// user chose. Measured with Inno Setup 6.0.5, 6.2.0, 6.3.1 and 6.4.1, each
// writing an entry as "YYYY-MM-DD HH:MM:SS.mmm   <text>" and the further
// lines of a text of several lines indented to the same column: an install,
// a reinstall, a file of the install in use during a reinstall, a [Run]
// entry; the Restart Manager's and the pending renames' lines, which Wine
// cannot bring about, are the same text in the four versions' sources. An
// entry is echoed when its text begins with one of these; then all its
// lines are.
inline constexpr std::string_view kEchoedEntries[] = {
    "Original Setup EXE: ",
    "Setup command line: ",
    "Created temporary directory: ",            // before 6.3
    "Created protected temporary directory: ",  // from 6.3
    "Creating directory: ",
    "Directory for uninstall files: ",
    "Creating new uninstall log: ",
    "Will append to existing uninstall log: ",  // a reinstall
    "Will overwrite existing uninstall log: ",
    "Dest filename: ",
    "Deleting file: ",
    "Deleting directory: ",
    "Filename: ",    // a [Run] entry's program,
    "Parameters: ",  // and what it is given
    "RestartManager found an application using one of our files: ",  // that program's name
    "Found pending rename or delete that matches one of our files: ",
};

// Any other line is echoed too when its text, after the timestamp or the
// indent, begins with a path ("C:\" or "\\"): a message box names the file
// it is about on a line of its own.

// Passes on, chunk by chunk, the bytes of a log text that are not in echoed
// lines: each echoed line is replaced by its line feed alone, so that no
// text on either side of it meets. The same bytes come out however the text
// is cut into chunks, and it holds only the first bytes of the line it is in.
class EchoedLineFilter {
 public:
  // Calls `out(std::string_view)` with the bytes that count, in order.
  template <typename Out>
  void feed(std::string_view bytes, Out&& out);
  // The end of the text: a last line without a line feed is decided now.
  template <typename Out>
  void finish(Out&& out);

 private:
  enum class Line : std::uint8_t { undecided, counted, echoed };
  // Enough to see a byte order mark, the timestamp and the longest entry
  // prefix, or the indent and a path's first bytes.
  static constexpr std::size_t kDecidingBytes = 96;
  static_assert(std::all_of(std::begin(kEchoedEntries), std::end(kEchoedEntries), [](std::string_view entry) {
    return 3 + 26 + entry.size() <= kDecidingBytes;
  }));
  void decide();

  Line line_ = Line::undecided;
  bool entry_echoed_ = false;  // the entry the current line belongs to
  std::string head_;           // the undecided line's bytes so far
};

// The log text without its echoed lines, as EchoedLineFilter gives it.
std::string without_echoed_lines(std::string_view text);

// The text of an entry's first line after its timestamp (and a byte order
// mark before it); nothing for a line that begins no entry.
std::optional<std::string_view> entry_text(std::string_view line);

template <typename Out>
void EchoedLineFilter::feed(std::string_view bytes, Out&& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (line_ == Line::undecided) {
      const std::size_t end = bytes.find('\n', at);
      const std::size_t take = std::min(end == std::string_view::npos ? bytes.size() - at : end - at,
                                        kDecidingBytes - std::min(head_.size(), kDecidingBytes));
      head_.append(bytes.substr(at, take));
      at += take;
      const bool line_ends = at < bytes.size() && bytes[at] == '\n';
      if (!line_ends && head_.size() < kDecidingBytes) return;  // more of the line to come
      decide();
      if (line_ == Line::counted) out(std::string_view(head_));
      head_.clear();
      continue;
    }
    const std::size_t end = bytes.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
    if (line_ == Line::counted) {
      out(bytes.substr(at, stop - at));
    } else if (end != std::string_view::npos) {
      out(std::string_view("\n"));
    }
    at = stop;
    if (end != std::string_view::npos) line_ = Line::undecided;
  }
}

template <typename Out>
void EchoedLineFilter::finish(Out&& out) {
  if (line_ != Line::undecided || head_.empty()) return;
  decide();
  if (line_ == Line::counted) out(std::string_view(head_));
  head_.clear();
}

}  // namespace velmo
