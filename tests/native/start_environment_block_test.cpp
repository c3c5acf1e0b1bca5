#include "engine/start/environment_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmo {
namespace {

using Strings = std::vector<OsString>;

const EngineEnvironment kSettings{u"VelmoOffice-Setup.exe",
                                  u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work/temp"};

const OsString kTemp = kSettings.temp_folder;
const OsString kInstaller = kSettings.installer_file_name;

// The block layout: each entry followed by a zero unit, then one more.
OsString block_of(const Strings& entries) {
  OsString block;
  for (const OsString& entry : entries) block += entry + u'\0';
  return block + u'\0';
}

struct BlockCase {
  std::string name;
  Strings input;
  Strings expected;
};

class EnvironmentBlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(EnvironmentBlockTest, BuildsTheBlock) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(build_environment_block(c.input, kSettings, compare_names_ignoring_ascii_case),
            block_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentBlockTest,
    testing::Values(
        BlockCase{"Empty",
                  {},
                  {u"TEMP=" + kTemp, u"TMP=" + kTemp, u"TMPDIR=" + kTemp,
                   u"VELMO_INSTALLER_FILENAME=" + kInstaller}},
        BlockCase{"ReplacedKeepingLetterCase",
                  {u"Temp=C:\\old", u"tmp=C:\\old", u"TmpDir=/tmp",
                   u"velmo_Installer_FileName=old.exe"},
                  {u"Temp=" + kTemp, u"tmp=" + kTemp, u"TmpDir=" + kTemp,
                   u"velmo_Installer_FileName=" + kInstaller}},
        BlockCase{"HiddenDriveEntriesKept",
                  {u"=ExitCode=00000000", u"=C:=C:\\dir", u"Path=C:\\Windows"},
                  {u"=C:=C:\\dir", u"=ExitCode=00000000", u"Path=C:\\Windows", u"TEMP=" + kTemp,
                   u"TMP=" + kTemp, u"TMPDIR=" + kTemp, u"VELMO_INSTALLER_FILENAME=" + kInstaller}},
        BlockCase{"WithoutEqualsDropped",
                  {u"NOEQUALS", u"", u"=", u"==x", u"A=", u"B==b"},
                  {u"==x", u"A=", u"B==b", u"TEMP=" + kTemp, u"TMP=" + kTemp, u"TMPDIR=" + kTemp,
                   u"VELMO_INSTALLER_FILENAME=" + kInstaller}},
        BlockCase{"DuplicatesFirstSpellingLastValue",
                  {u"Path=1", u"X=x", u"PATH=2", u"path=3"},
                  {u"Path=3", u"TEMP=" + kTemp, u"TMP=" + kTemp, u"TMPDIR=" + kTemp,
                   u"VELMO_INSTALLER_FILENAME=" + kInstaller, u"X=x"}},
        BlockCase{"DuplicateTempKeepsFirstSpelling",
                  {u"tEmp=1", u"TEMP=2"},
                  {u"tEmp=" + kTemp, u"TMP=" + kTemp, u"TMPDIR=" + kTemp,
                   u"VELMO_INSTALLER_FILENAME=" + kInstaller}},
        // Upper-case folding puts "_" (0x5F) after every letter.
        BlockCase{"OrderedByUpperCaseFolding",
                  {u"b=1", u"A=2", u"_X=3", u"a_b=4", u"AB=5", u"z=6", u"[=7"},
                  {u"A=2", u"AB=5", u"a_b=4", u"b=1", u"TEMP=" + kTemp, u"TMP=" + kTemp,
                   u"TMPDIR=" + kTemp, u"VELMO_INSTALLER_FILENAME=" + kInstaller, u"z=6",
                   u"[=7", u"_X=3"}},
        BlockCase{"ValuesUnitForUnit",
                  {u"V=\xD800 x", u"日本=値"},
                  {u"TEMP=" + kTemp, u"TMP=" + kTemp, u"TMPDIR=" + kTemp, u"V=\xD800 x",
                   u"VELMO_INSTALLER_FILENAME=" + kInstaller, u"日本=値"}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(EnvironmentBlock, TerminatorLayout) {
  const OsString block =
      build_environment_block({u"A=1", u"B=2"}, kSettings, compare_names_ignoring_ascii_case);
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), OsString(2, u'\0'));
  EXPECT_EQ(std::count(block.begin(), block.end(), u'\0'), 2 + 4 + 1);
  EXPECT_TRUE(block.starts_with(OsString(u"A=1") + u'\0' + u"B=2" + u'\0'));
}

TEST(EnvironmentBlock, OrdersWithTheGivenComparison) {
  const NameComparison reversed = [](OsStringView a, OsStringView b) {
    return compare_names_ignoring_ascii_case(b, a);
  };
  EXPECT_EQ(build_environment_block({u"a=1", u"temp=old"}, kSettings, reversed),
            block_of({u"VELMO_INSTALLER_FILENAME=" + kInstaller, u"TMPDIR=" + kTemp,
                      u"TMP=" + kTemp, u"temp=" + kTemp, u"a=1"}));
}

struct CompareCase {
  OsString a;
  OsString b;
  int sign;
};

class CompareNamesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareNamesTest, ComparesOrdinallyFoldingToUpperCase) {
  const CompareCase& c = GetParam();
  const int result = compare_names_ignoring_ascii_case(c.a, c.b);
  EXPECT_EQ((result > 0) - (result < 0), c.sign);
  const int reverse = compare_names_ignoring_ascii_case(c.b, c.a);
  EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareNamesTest,
                         testing::Values(CompareCase{u"", u"", 0}, CompareCase{u"a", u"A", 0},
                                         CompareCase{u"Path", u"PATH", 0},
                                         CompareCase{u"a", u"b", -1}, CompareCase{u"B", u"a", 1},
                                         CompareCase{u"a", u"ab", -1},
                                         CompareCase{u"AB", u"a_b", -1},
                                         CompareCase{u"[", u"a", 1},
                                         CompareCase{u"é", u"É", 1},
                                         CompareCase{u"\xD800", u"\xFFFD", -1}));

}  // namespace
}  // namespace velmo
