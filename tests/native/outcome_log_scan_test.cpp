#include "engine/outcome/log_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmo {
namespace {

struct OutcomeCase {
  std::string name;
  std::uint32_t engine_exit_code;
  std::string log_text;
  std::uint32_t expected;
};

class ClassifyOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ClassifyOutcomeTest, Classifies) {
  const OutcomeCase& c = GetParam();
  EXPECT_EQ(classify_outcome(c.engine_exit_code, c.log_text), c.expected);
}

// The bytes of a text as UTF-16LE, as an engine might have written its log.
std::string utf16le(std::string_view utf8) {
  std::string bytes;
  for (char16_t u : to_os_string(utf8)) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// What the engine logs when an error box under /SUPPRESSMSGBOXES takes its
// default answer; the box's text follows on lines of its own. Real runs of
// 6.0.5, 6.2.0, 6.3.1 and 6.4.1 with a damaged slice wrote these lines alike,
// each with the decompressor's complaint first; a change that still
// decompresses fails the file's hash instead (SHA-1 up to 6.3, SHA-256 from 6.4).
std::string suppressed_abort(std::string_view box_text) {
  return "2026-12-21 12:19:01.987   Installing the file.\r\n"
         "2026-12-21 12:19:02.007   Defaulting to Abort for suppressed message box (Abort/Retry/Ignore):\r\n"
         "                          C:\\x y\\velmo.dat\r\n"
         "                          \r\n"
         "                          An error occurred while trying to copy a file:\r\n"
         "                          " + std::string(box_text) + "\r\n"
         "2026-12-21 12:19:02.007   User canceled the installation process.\r\n"
         "2026-12-21 12:19:02.007   Rolling back changes.\r\n";
}

const std::string kCorrupted64 =
    "2026-12-21 12:19:01.989   Source file corrupted: SHA-256 hash mismatch\r\n" +
    suppressed_abort("The source file is corrupted.");
const std::string kCorrupted60To63 =
    "2026-12-21 12:19:01.989   Source file corrupted: SHA-1 hash mismatch\r\n" +
    suppressed_abort("The source file is corrupted.");
const std::string kCorruptedLzma =
    "2026-12-21 12:19:01.989   Source file corrupted: lzmadecomp: Compressed data is corrupted (3)\r\n" +
    suppressed_abort("The source file is corrupted.");
// A full disk under Wine, and as Windows words it.
const std::string kWriteFault = suppressed_abort("Write fault.");
const std::string kDiskFullBox = suppressed_abort("There is not enough space on the disk.");
// Cancels that someone made: the wizard's Cancel (Escape) answered Yes, as a
// real run of 6.4.1 under Wine logged it (exit code 2), and a cancel while
// installing, with no box answered before it.
const std::string kWizardCancel =
    "2026-12-21 12:22:39.817   Fixture outcome: \"\"\r\n"
    "2026-12-21 12:22:47.593   Message box (Yes/No):\r\n"
    "                          Setup is not complete. If you exit now, the program will not be installed.\r\n"
    "                          \r\n"
    "                          You may run Setup again at another time to complete the installation.\r\n"
    "                          \r\n"
    "                          Exit Setup?\r\n"
    "2026-12-21 12:22:53.892   User chose Yes.\r\n"
    "2026-12-21 12:22:53.892   Deinitializing Setup.\r\n"
    "2026-12-21 12:22:57.910   Log closed.\r\n";
const std::string kCancelWhileInstalling =
    "2026-12-21 12:19:01.987   Installing the file.\r\n"
    "2026-12-21 12:19:02.007   User canceled the installation process.\r\n"
    "2026-12-21 12:19:02.007   Rolling back changes.\r\n";
const std::string kOkThenNothing =
    "2026-12-21 12:19:01.987   Defaulting to OK for suppressed message box (OK):\r\n"
    "                          Done.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyOutcomeTest,
    testing::Values(
        OutcomeCase{"Success", 0, "", 0},
        OutcomeCase{"SuccessIgnoresText", 0, "newer-installed-version error 112", 0},
        OutcomeCase{"RebootRequired", 3010, "", 3010},
        OutcomeCase{"RebootRequiredIgnoresText", 3010, "更高版本 磁盘空间不足", 3010},
        OutcomeCase{"NewerVersion", 1, "x newer-installed-version x", 1638},
        OutcomeCase{"NewerVersionChinese", 1, "已安装更高版本", 1638},
        OutcomeCase{"NewerVersionBeatsExit8", 8, "更高版本", 1638},
        OutcomeCase{"NewerVersionBeatsDiskFull", 1, "error 112 newer-installed-version", 1638},
        OutcomeCase{"DiskFullError", 1, "error 112", 112},
        OutcomeCase{"DiskFullErrorPrefix", 1, "error 1120", 112},
        OutcomeCase{"DiskFullChineseError", 1, "错误 112", 112},
        OutcomeCase{"DiskFullChinese", 8, "磁盘空间不足", 112},
        OutcomeCase{"DiskFullEnglish", 5, "There is not enough space on the disk.", 112},
        OutcomeCase{"DiskFullBeatsRestart", 2, "restart-required error 112", 112},
        OutcomeCase{"Exit8", 8, "", 3017},
        OutcomeCase{"Exit8WithRestart", 8, "restart-required", 3017},
        OutcomeCase{"RestartRequired", 1, "restart-required", 3017},
        OutcomeCase{"RestartRequiredBeatsUserExit", 2, "restart-required", 3017},
        OutcomeCase{"UserExit2", 2, "", 1602},
        OutcomeCase{"UserExit5", 5, "setup log", 1602},
        OutcomeCase{"Exit1", 1, "", 1603},
        OutcomeCase{"Exit3", 3, "", 1603},
        OutcomeCase{"Exit4", 4, "", 1603},
        OutcomeCase{"Exit6", 6, "", 1603},
        OutcomeCase{"Exit7", 7, "", 1603},
        OutcomeCase{"Exit1602", 1602, "", 1603},
        OutcomeCase{"Exit112", 112, "", 1603},
        OutcomeCase{"Exit1638", 1638, "", 1603},
        OutcomeCase{"ExitMax", 0xFFFFFFFF, "", 1603},
        OutcomeCase{"CaseRestart", 1, "Restart-Required", 1603},
        OutcomeCase{"CaseError", 1, "ERROR 112", 1603},
        OutcomeCase{"CaseNotEnoughSpace", 1, "Not enough space on the disk", 1603},
        OutcomeCase{"CaseNewer", 1, "Newer-Installed-Version", 1603},
        OutcomeCase{"TwoSpacesChineseError", 1, "错误  112", 1603},
        OutcomeCase{"FullWidthSpaceChineseError", 1, "错误\u3000112", 1603},
        OutcomeCase{"Utf16Newer", 1, utf16le("newer-installed-version"), 1603},
        OutcomeCase{"Utf16NewerChinese", 1, utf16le("更高版本"), 1603},
        OutcomeCase{"Utf16DiskFull", 1, utf16le("error 112"), 1603},
        OutcomeCase{"Utf16Restart", 1, utf16le("restart-required"), 1603},
        OutcomeCase{"Utf16Exit2", 2, utf16le("restart-required"), 1602},
        OutcomeCase{"BytesWithZeros", 1, std::string("restart-\0required", 17), 1603},
        OutcomeCase{"MarkerAfterZero", 1, std::string("\0restart-required", 17), 3017},
        // A cancel that came from a suppressed box's default answer failed.
        OutcomeCase{"SuppressedAbort64", 5, kCorrupted64, 1603},
        OutcomeCase{"SuppressedAbort60To63", 5, kCorrupted60To63, 1603},
        OutcomeCase{"SuppressedAbortLzma", 5, kCorruptedLzma, 1603},
        OutcomeCase{"SuppressedAbortExit2", 2, kCorrupted64, 1603},
        OutcomeCase{"SuppressedAbortWriteFault", 5, kWriteFault, 1603},
        // The rows above it still decide first.
        OutcomeCase{"SuppressedAbortDiskFull", 5, kDiskFullBox, 112},
        OutcomeCase{"SuppressedAbortNewer", 5, kCorrupted64 + "newer-installed-version", 1638},
        OutcomeCase{"SuppressedAbortRestart", 5, kCorrupted64 + "restart-required", 3017},
        OutcomeCase{"SuppressedAbortExit8", 8, kCorrupted64, 3017},
        OutcomeCase{"SuppressedAbortExit0", 0, kCorrupted64, 0},
        OutcomeCase{"SuppressedAbortExit1", 1, kCorrupted64, 1603},
        // A cancel someone made stays a cancel.
        OutcomeCase{"WizardCancel", 2, kWizardCancel, 1602},
        OutcomeCase{"CancelWhileInstalling", 5, kCancelWhileInstalling, 1602},
        OutcomeCase{"SuppressedBoxWithoutCancel", 5, kOkThenNothing, 1602},
        OutcomeCase{"CancelBeforeTheBox", 5, kCancelWhileInstalling + kOkThenNothing, 1602},
        // The answer and the box belong to one line; the cancel may follow anywhere.
        OutcomeCase{"DefaultingOnAnotherLine", 5,
                    "Defaulting to Abort\r\nfor suppressed message box\r\nUser canceled the installation process.", 1602},
        OutcomeCase{"CancelFarAfter", 5,
                    "Defaulting to No for suppressed message box (Yes/No):\nx\ny\nz User canceled the installation process.",
                    1603},
        OutcomeCase{"CaseOfTheLines", 5,
                    "defaulting to Abort for suppressed message box\nUser canceled the installation process.", 1602},
        OutcomeCase{"CancelTextCut", 5,
                    "Defaulting to Abort for suppressed message box\nUser canceled the installation", 1602}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// What decided the code, for the run's last stage record.
struct CauseCase {
  std::string name;
  std::uint32_t engine_exit_code;
  std::string log_text;
  EngineOutcome expected;
};

class DecideOutcomeTest : public testing::TestWithParam<CauseCase> {};

TEST_P(DecideOutcomeTest, SaysWhatDecided) {
  const CauseCase& c = GetParam();
  EXPECT_EQ(decide_outcome(c.engine_exit_code, c.log_text), c.expected);
}

// The engine's header and its end, as 6.0.5 to 6.4.1 write them.
const std::string kHeader =
    "\xEF\xBB\xBF" "2027-01-04 02:08:08.700   Log opened. (Time zone: UTC+00:00)\r\n"
    "2027-01-04 02:08:08.700   Setup version: Inno Setup version 6.4.1\r\n"
    "2027-01-04 02:08:08.700   Original Setup EXE: C:\\app\\setup.exe\r\n";
const std::string kSucceeded =
    "2027-01-04 02:08:16.826   Installation process succeeded.\r\n"
    "2027-01-04 02:08:16.829   Need to restart Windows? No\r\n"
    "2027-01-04 02:08:16.849   Log closed.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideOutcomeTest,
    testing::Values(
        CauseCase{"SuccessLogged", 0, kHeader + kSucceeded, {0, 0, DecidedByEngineExitCode{}}},
        CauseCase{"RestartLogged", 3010, kHeader + kSucceeded, {3010, 3010, DecidedByEngineExitCode{}}},
        CauseCase{"SuccessAsTheLastLineWithoutItsEnd", 0, kHeader + "2027-01-04 02:08:16.826   Installation process succeeded.",
                  {0, 0, DecidedByEngineExitCode{}}},
        // The engine ended from outside mid-install: its 0 is no success.
        CauseCase{"CutShort", 0, kHeader + "2027-01-04 02:08:16.743   -- File entry --\r\n", {1603, 0, DecidedByCutShort{}}},
        CauseCase{"CutShortRestartCode", 3010, kHeader, {1603, 3010, DecidedByCutShort{}}},
        // Only the engine's own entry counts: not an argument's line within
        // another entry, nor a longer text.
        CauseCase{"SuccessTextInsideAnotherEntry", 0,
                  kHeader + "                          2027-01-04 02:08:16.826   Installation process succeeded.\r\n",
                  {1603, 0, DecidedByCutShort{}}},
        CauseCase{"SuccessTextLonger", 0, kHeader + "2027-01-04 02:08:16.826   Installation process succeeded. Not.\r\n",
                  {1603, 0, DecidedByCutShort{}}},
        // No engine log at all, or one without the engine's header: the code alone.
        CauseCase{"NoLog", 0, "", {0, 0, DecidedByEngineExitCode{}}},
        CauseCase{"NoHeader", 0, "2027-01-04 02:08:16.743   -- File entry --\r\n", {0, 0, DecidedByEngineExitCode{}}},
        CauseCase{"SuccessIgnoresMarkers", 0, "更高版本", {0, 0, DecidedByEngineExitCode{}}},
        CauseCase{"RebootRequired", 3010, "", {3010, 3010, DecidedByEngineExitCode{}}},
        CauseCase{"FirstMarkerFound", 1, "error 112 磁盘空间不足 更高版本", {1638, 1, DecidedByMarker{"更高版本"}}},
        CauseCase{"DiskFull", 8, "not enough space on the disk", {112, 8, DecidedByMarker{"not enough space on the disk"}}},
        CauseCase{"Exit8BeforeRestartMarker", 8, "restart-required", {3017, 8, DecidedByEngineExitCode{}}},
        CauseCase{"RestartMarker", 2, "restart-required", {3017, 2, DecidedByMarker{"restart-required"}}},
        CauseCase{"SuppressedCancel", 5, kCorrupted64, {1603, 5, DecidedBySuppressedCancel{}}},
        CauseCase{"UserCancel", 2, kWizardCancel, {1602, 2, DecidedByEngineExitCode{}}},
        CauseCase{"OtherCode", 7, "", {1603, 7, DecidedByEngineExitCode{}}}),
    [](const testing::TestParamInfo<CauseCase>& info) { return info.param.name; });

TEST(LogMarkerScan, SaysWhatDecidedAsTheWholeTextDoes) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed("x error 1");
  scan.end_file(true);
  scan.begin_file();
  scan.feed("12 y");
  scan.end_file(true);
  EXPECT_EQ(scan.outcome(1), (EngineOutcome{112, 1, DecidedByMarker{"error 112"}}));
  EXPECT_EQ(scan.outcome(1), decide_outcome(1, "x error 112 y"));
}

// The caller concatenates the engine log and the companion log.
TEST(ClassifyOutcome, MarkerSplitAcrossConcatenatedLogsCounts) {
  const std::string engine_log = "line one\nrestart-req";
  const std::string companion = "uired\n";
  EXPECT_EQ(classify_outcome(1, engine_log + companion), 3017u);

  const std::string chinese = "更高版本";
  EXPECT_EQ(classify_outcome(1, chinese.substr(0, 4) + chinese.substr(4)), 1638u);
  EXPECT_EQ(classify_outcome(8, std::string("磁盘空间") + "不足"), 112u);
}

struct PathCase {
  OsString input;
  OsString expected;
};

class CompanionLogPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(CompanionLogPathTest, AppendsSuffix) {
  EXPECT_EQ(companion_log_path(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionLogPathTest,
    testing::Values(PathCase{u"a.txt", u"a.txt.silent.log"}, PathCase{u"", u".silent.log"},
                    PathCase{u"C:\\Logs\\setup-1.log", u"C:\\Logs\\setup-1.log.silent.log"},
                    PathCase{u"D:\\日志\\x", u"D:\\日志\\x.silent.log"},
                    PathCase{u"a\xD800.log", u"a\uFFFD.log.silent.log"}));

}  // namespace
}  // namespace velmo
