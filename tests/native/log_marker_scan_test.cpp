#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "common/os_string.h"
#include "engine/outcome/log_scan.h"
#include "engine/outcome/markers.h"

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

EngineOutcome scan_in_chunks(const std::vector<std::string>& files, std::uint32_t exit_code,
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
  return scan.outcome(exit_code);
}

TEST(LogMarkerScan, AgreesWithClassifyingTheWholeText) {
  // Every marker, whole and in two halves, and pieces of characters.
  std::vector<std::string> pieces = {"2", "\xE6\x9B", "\xB4", "\xFF", "Log line\r\n", " ", "x"};
  for (const Marker& marker : kMarkers) {
    const std::string text(marker.text);
    pieces.insert(pieces.end(), {text, text.substr(0, text.size() / 2), text.substr(text.size() / 2)});
  }
  // The suppressed default and the cancel, whole and in parts, drawn more often than the rest.
  const std::vector<std::string> cancel_pieces = {
      "Defaulting to ", "Defaulting to Abort ", "Default", "ing to ", "for suppressed message box",
      "for suppressed", " message box", "User canceled the installation process.", "User canceled",
      " the installation process.", "\n", "DDefaulting to ", "User User canceled the installation process."};
  // The engine's entries, echoed or not, and the lines after them.
  const std::vector<std::string> line_pieces = {
      "2027-01-03 14:42:56.158   ", "2027-01-03 14:42:", "56.158   ", "Dest filename: ", "Setup command line: ",
      "Created protected temporary directory: ", "Creating dir", "ectory: ", "\n", "\r\n",
      "                          ", "C:\\", "\\\\", "\xEF\xBB\xBF", "x",
      // The engine's header and its successful end, whole and in parts.
      "Setup version: Inno Setup version 6.4.1", "Setup version: ", "Inno Setup version ",
      "Installation process succeeded.", "Installation process", " succeeded.",
      "\n2027-01-03 14:42:56.158   Setup version: Inno Setup version 6.4.1\r\n",
      "\n2027-01-03 14:42:56.158   Installation process succeeded."};
  const std::uint32_t codes[] = {0, 1, 2, 5, 8, 3010, 1602, 5, 2};
  std::mt19937 random(20261220);
  int suppressed_cancels = 0;
  int cut_short = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> files(2);
    for (std::string& file : files) {
      const int count = std::uniform_int_distribution<int>(0, 10)(random);
      for (int i = 0; i < count; ++i) {
        const unsigned pick = random() % 8;
        const std::vector<std::string>& from = pick < 1 ? pieces : pick < 6 ? cancel_pieces : line_pieces;
        file += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
      }
    }
    const std::uint32_t code = codes[round % std::size(codes)];
    const EngineOutcome whole = decide_outcome(code, joined_text(files));
    ASSERT_EQ(scan_in_chunks(files, code, random), whole)
        << "engine log: " << files[0] << "\ncompanion: " << files[1] << "\ncode: " << code;
    suppressed_cancels += std::holds_alternative<DecidedBySuppressedCancel>(whole.cause);
    cut_short += std::holds_alternative<DecidedByCutShort>(whole.cause);
  }
  // The generator reaches the suppressed cancel and the cut-short engine
  // often, across pieces and files.
  EXPECT_GT(suppressed_cancels, 100);
  EXPECT_GT(cut_short, 100);
}

TEST(LogMarkerScan, SuppressedDefaultInOneFileAndTheCancelInTheNext) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("Defaulting to Abort for suppre");
  scan.feed("ssed message box (Abort/Retry/Ignore):\r\n  text\r\n");
  scan.end_file(true);
  scan.begin_file();
  scan.feed("User canceled the in");
  scan.feed("stallation process.");
  scan.end_file(true);
  EXPECT_EQ(scan.classify(5), 1603u);
}

TEST(LogMarkerScan, SuppressedDefaultInAFileThatCountsAsEmptyIsNone) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("Defaulting to Abort for suppressed message box\n\xFF");
  scan.end_file(true);
  scan.begin_file();
  scan.feed("User canceled the installation process.");
  scan.end_file(true);
  EXPECT_EQ(scan.classify(5), 1602u);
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
