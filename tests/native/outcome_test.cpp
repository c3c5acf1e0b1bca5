#include "engine/outcome.h"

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
        OutcomeCase{"MarkerAfterZero", 1, std::string("\0restart-required", 17), 3017}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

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
