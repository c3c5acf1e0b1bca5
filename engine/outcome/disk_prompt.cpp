#include "engine/outcome/disk_prompt.h"

namespace velmo {
namespace {

// Written by every engine from 6.0 to 6.4 just before its disk window.
constexpr std::string_view kAskingBegin = "Asking user for new disk containing \"";
constexpr std::string_view kAskingEnd = "\".";

}  // namespace

void DiskPromptScan::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (slice_) return;
    if (byte == '\n') {
      end_line();
    } else if (line_.size() < kLongestLine) {
      line_.push_back(byte);
    } else {
      overlong_ = true;
    }
  }
}

void DiskPromptScan::end_line() {
  std::string_view line = line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const std::size_t begin = line.find(kAskingBegin);
      !overlong_ && begin != std::string_view::npos && line.ends_with(kAskingEnd)) {
    const std::size_t name_begin = begin + kAskingBegin.size();
    if (line.size() > name_begin + kAskingEnd.size()) {
      slice_ = std::string(line.substr(name_begin, line.size() - kAskingEnd.size() - name_begin));
    }
  }
  line_.clear();
  overlong_ = false;
}

}  // namespace velmo
