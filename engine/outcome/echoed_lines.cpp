#include "engine/outcome/echoed_lines.h"

namespace velmo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// "2027-01-03 14:42:56.158   ": digits where the pattern has 'd'.
constexpr std::string_view kTimestamp = "dddd-dd-dd dd:dd:dd.ddd   ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool begins_with_timestamp(std::string_view line) {
  if (line.size() < kTimestamp.size()) return false;
  for (std::size_t i = 0; i < kTimestamp.size(); ++i) {
    if (kTimestamp[i] == 'd' ? !is_digit(line[i]) : line[i] != kTimestamp[i]) return false;
  }
  return true;
}

bool begins_with_path(std::string_view text) {
  const bool drive = text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && text[2] == '\\';
  return drive || text.starts_with("\\\\");
}

}  // namespace

void EchoedLineFilter::decide() {
  if (const std::optional<std::string_view> text = entry_text(head_)) {
    entry_echoed_ = std::any_of(std::begin(kEchoedEntries), std::end(kEchoedEntries),
                                [&](std::string_view entry) { return text->starts_with(entry); });
    line_ = entry_echoed_ || begins_with_path(*text) ? Line::echoed : Line::counted;
    return;
  }
  std::string_view line = head_;
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
  line_ = entry_echoed_ || begins_with_path(line.substr(indent)) ? Line::echoed : Line::counted;
}

std::optional<std::string_view> entry_text(std::string_view line) {
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  if (!begins_with_timestamp(line)) return std::nullopt;
  return line.substr(kTimestamp.size());
}

std::string without_echoed_lines(std::string_view text) {
  std::string kept;
  const auto keep = [&](std::string_view bytes) { kept.append(bytes); };
  EchoedLineFilter filter;
  filter.feed(text, keep);
  filter.finish(keep);
  return kept;
}

}  // namespace velmo
