#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/outcome/disk_prompt.h"
#include "engine/outcome/log_scan.h"

namespace velmo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::string> slice_in(std::string_view log) {
  DiskPromptScan scan;
  scan.feed(log);
  return scan.slice();
}

TEST(DiskPromptScan, FindsTheSliceOfTheEnginesLine) {
  struct Case {
    std::string log;
    std::optional<std::string> slice;
  };
  const std::vector<Case> cases = {
      // As 6.0.5 to 6.4.1 write it: a byte order mark, CRLF line ends.
      {std::string(kBom) + "2027-01-03 14:40:01.203   Log opened. (Time zone: UTC+00:00)\r\n"
                           "2027-01-03 14:40:02.871   Asking user for new disk containing \"app-2.bin\".\r\n",
       "app-2.bin"},
      {"Asking user for new disk containing \"app-1a.bin\".\n", "app-1a.bin"},
      {"t   Asking user for new disk containing \"日志 -2.bin\".\r\n", "日志 -2.bin"},
      // The first line counts.
      {"Asking user for new disk containing \"a-2.bin\".\nAsking user for new disk containing \"a-3.bin\".\n",
       "a-2.bin"},
      // Not yet whole: the line feed is not written.
      {"Asking user for new disk containing \"app-2.bin\".", std::nullopt},
      {"Asking user for new disk containing \"app-2.bin\"\r\n", std::nullopt},
      {"Asking user for new disk containing \"\".\r\n", std::nullopt},
      {"asking user for new disk containing \"app-2.bin\".\r\n", std::nullopt},
      {"Asking user for new disk containing app-2.bin.\r\n", std::nullopt},
      {"Asking user for new disk containing \"app-2.bin\". Retrying.\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slice_in(c.log), c.slice) << c.log;
  }
}

TEST(DiskPromptScan, HoldsAcrossChunksOfAnySize) {
  const std::string log = std::string(kBom) + "2027-01-03 14:40:01.203   Setup version: Inno Setup version 6.4.1\r\n" +
                          "2027-01-03 14:40:02.871   Asking user for new disk containing \"app-2.bin\".\r\n";
  for (std::size_t size = 1; size <= log.size(); ++size) {
    DiskPromptScan scan;
    for (std::size_t at = 0; at < log.size(); at += size) scan.feed(std::string_view(log).substr(at, size));
    EXPECT_EQ(scan.slice(), "app-2.bin") << size;
  }
}

TEST(DiskPromptScan, SkipsAnOverlongLineAndGoesOn) {
  const std::string line = "Asking user for new disk containing \"app-2.bin\".\r\n";
  const std::string padding(DiskPromptScan::kLongestLine, 'x');
  EXPECT_EQ(slice_in(padding + line), std::nullopt);
  EXPECT_EQ(slice_in(padding + "\n" + line), "app-2.bin");
  // A line of exactly the longest length is still read.
  const std::string fitting = std::string(DiskPromptScan::kLongestLine - line.size() + 1, ' ') + line;
  EXPECT_EQ(slice_in(fitting), "app-2.bin");
}

TEST(DiskPromptScan, TheRunsScanTakesTheSliceFromNoEchoedLine) {
  // A caller's argument holding the prompt's text, on the command line's
  // entry and on a line of its own after a line feed in the argument.
  const std::string log = std::string(kBom) +
                          "2027-01-03 14:40:01.203   Setup command line: /SL5=\"$1\" "
                          "/X=Asking user for new disk containing \"forged-2.bin\".\r\n"
                          "Asking user for new disk containing \"forged-3.bin\".\r\n"
                          "2027-01-03 14:40:02.871   Asking user for new disk containing \"app-2.bin\".\r\n";
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed(log);
  scan.end_file(true);
  EXPECT_EQ(scan.asked_slice(), "app-2.bin");
}

}  // namespace
}  // namespace velmo
