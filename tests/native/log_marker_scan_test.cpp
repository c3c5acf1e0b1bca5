#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/os_string.h"
#include "engine/outcome.h"

namespace velmo {
namespace {

// The log text as classify_outcome sees it: each file that is valid UTF-8
// as a whole, in order, with nothing between them.
std::string joined_text(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) {
    if (!find_utf8_error(file)) text += file;
  }
  return text;
}

std::uint32_t scan_in_chunks(const std::vector<std::string>& files, std::uint32_t exit_code,
                             std::mt19937& random) {
  LogMarkerScan scan;
  for (const std::string& file : files) {
    scan.begin_file();
    std::size_t at = 0;
    while (at < file.size()) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
      scan.feed(std::string_view(file).substr(at, size));
      at += size;
    }
    scan.end_file(true);
  }
  return scan.classify(exit_code);
}

TEST(LogMarkerScan, AgreesWithClassifyingTheWholeText) {
  const std::vector<std::string> pieces = {
      "newer-installed-version", "更高版本", "error 112", "错误 112", "磁盘空间不足",
      "not enough space on the disk", "restart-required", "restart-", "required", "error 11",
      "2", "磁盘", "空间不足", "\xE6\x9B", "\xB4", "\xFF", "Log line\r\n", " ", "x"};
  const std::uint32_t codes[] = {0, 1, 2, 5, 8, 3010, 1602};
  std::mt19937 random(20261220);
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> files(2);
    for (std::string& file : files) {
      const int count = std::uniform_int_distribution<int>(0, 6)(random);
      for (int i = 0; i < count; ++i) {
        file += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
      }
    }
    const std::uint32_t code = codes[round % std::size(codes)];
    ASSERT_EQ(scan_in_chunks(files, code, random), classify_outcome(code, joined_text(files)))
        << "engine log: " << files[0] << "\ncompanion: " << files[1] << "\ncode: " << code;
  }
}

TEST(LogMarkerScan, MarkerAcrossTheTwoFilesCounts) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("... restart-req");
  scan.end_file(true);
  scan.begin_file();
  scan.feed("uired");
  scan.end_file(true);
  EXPECT_EQ(scan.classify(1), 3017u);
}

TEST(LogMarkerScan, FileReadOnlyInPartCountsAsEmpty) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("not enough space on the disk");
  scan.end_file(false);
  scan.begin_file();
  scan.end_file(true);
  EXPECT_EQ(scan.classify(1), 1603u);
}

TEST(LogMarkerScan, FileEndingInsideACharacterCountsAsEmpty) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("newer-installed-version \xE6\x9B");
  scan.end_file(true);
  scan.begin_file();
  scan.feed("\xB4");  // completes nothing: the first file is already over
  scan.end_file(true);
  EXPECT_EQ(scan.classify(8), 3017u);
}

}  // namespace
}  // namespace velmo
