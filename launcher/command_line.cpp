#include "launcher/command_line.h"

#include <cstddef>

namespace velmo {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool is_blank(char16_t u) { return u == u' ' || u == u'\t'; }

}  // namespace

SplitCommandLine split_command_line_with_ranges(OsStringView line) {
  std::size_t i = 0;
  const std::size_t n = line.size();

  // Program name: quotes only toggle quoting, backslashes are literal.
  bool in_quotes = false;
  for (; i < n; ++i) {
    if (line[i] == kQuote) {
      in_quotes = !in_quotes;
    } else if (!in_quotes && is_blank(line[i])) {
      break;
    }
  }
  while (i < n && is_blank(line[i])) ++i;

  SplitCommandLine split;
  OsString current;
  std::size_t begin = i;
  in_quotes = false;
  while (i < n) {
    const char16_t u = line[i];
    if (!in_quotes && is_blank(u)) {
      split.arguments.push_back(std::move(current));
      split.ranges.push_back({begin, i});
      current.clear();
      while (i < n && is_blank(line[i])) ++i;
      begin = i;
      continue;
    }
    if (u == kBackslash) {
      std::size_t run = 0;
      while (i < n && line[i] == kBackslash) {
        ++run;
        ++i;
      }
      if (i < n && line[i] == kQuote) {
        current.append(run / 2, kBackslash);
        if (run % 2 == 1) {
          current.push_back(kQuote);
          ++i;
        }
        // With an even run the quote is handled by the next iteration.
      } else {
        current.append(run, kBackslash);
      }
      continue;
    }
    if (u == kQuote) {
      if (!in_quotes) {
        in_quotes = true;
      } else if (i + 1 < n && line[i + 1] == kQuote) {
        current.push_back(kQuote);
        ++i;
      } else {
        // A closing quote at the very end keeps quoting on, so an empty
        // quoted argument there is still added below.
        if (i + 1 == n) break;
        in_quotes = false;
      }
      ++i;
      continue;
    }
    current.push_back(u);
    ++i;
  }
  // A begun argument is not empty here unless quoting is still on, so no
  // argument goes without its range.
  if (!current.empty() || in_quotes) {
    split.arguments.push_back(std::move(current));
    split.ranges.push_back({begin, n});
  }
  return split;
}

std::vector<OsString> split_command_line(OsStringView line) {
  return split_command_line_with_ranges(line).arguments;
}

bool is_silent_mode(const std::vector<OsString>& arguments) {
  for (const OsString& argument : arguments) {
    const std::string text = to_utf8_lossy(argument);
    if (ascii_equal_ignore_case(text, "/S") ||
        ascii_equal_ignore_case(text, "/SILENT") ||
        ascii_equal_ignore_case(text, "/VERYSILENT")) {
      return true;
    }
  }
  return false;
}

}  // namespace velmo
