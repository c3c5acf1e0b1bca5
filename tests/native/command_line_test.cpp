#include <gtest/gtest.h>

#include <cstddef>

#include "engine/command_line/reading.h"
#include "launcher/command_line.h"

namespace velmo {
namespace {

struct ReadingCase {
  OsString line;
  std::vector<OsString> arguments;
};

class LauncherReadingTest : public testing::TestWithParam<ReadingCase> {};

TEST_P(LauncherReadingTest, GivesTheLauncherArguments) {
  EXPECT_EQ(read_launcher_command_line(GetParam().line).arguments, GetParam().arguments);
}

// Each argument's range holds its own text: read alone it gives that
// argument back, and only engine separators lie between and after the
// ranges.
TEST_P(LauncherReadingTest, RangesHoldEachArgumentsText) {
  const OsStringView line = GetParam().line;
  const LauncherReading reading = read_launcher_command_line(line);
  ASSERT_EQ(reading.ranges.size(), reading.arguments.size());
  const std::size_t line_end = std::min(line.size(), line.find(u'\0'));
  for (std::size_t k = 0; k < reading.ranges.size(); ++k) {
    const UnitRange range = reading.ranges[k];
    ASSERT_LT(range.begin, range.end);
    ASSERT_LE(range.end, line_end);
    const OsString text(line.substr(range.begin, range.end - range.begin));
    EXPECT_EQ(read_launcher_command_line(u"p " + text).arguments, std::vector<OsString>{reading.arguments[k]}) << k;
    const std::size_t next = k + 1 < reading.ranges.size() ? reading.ranges[k + 1].begin : line_end;
    ASSERT_LE(range.end, next);
    for (std::size_t i = range.end; i < next; ++i) EXPECT_TRUE(is_engine_separator(line[i])) << k;
    if (k + 1 < reading.ranges.size()) EXPECT_LT(range.end, next) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherReadingTest,
    testing::Values(
        ReadingCase{u"", {}},
        ReadingCase{u"setup.exe", {}},
        ReadingCase{u"setup.exe   \t ", {}},
        ReadingCase{u"setup.exe a b", {u"a", u"b"}},
        ReadingCase{u"setup.exe\ta\t\tb", {u"a", u"b"}},
        // Program name as Windows delimits it: quotes toggle, backslashes are
        // literal, only a space or a tab outside quotes ends it.
        ReadingCase{u"\"C:\\Program Files\\setup.exe\" x", {u"x"}},
        ReadingCase{u"C:\\a\"b c\"d\\ e", {u"e"}},
        ReadingCase{u"C:\\a\"b c\"d\\\" e", {}},
        ReadingCase{u"se\\\"tup x y\" z", {u"z"}},
        ReadingCase{u"setup.exe\v/S x", {u"x"}},
        // The rest as the engine reads it: every unit up to U+0020 separates
        // outside quotes, a quote toggles and is dropped, a backslash is plain.
        ReadingCase{u"p /DIR=\"C:\\My Apps\\\" /S", {u"/DIR=C:\\My Apps\\", u"/S"}},
        ReadingCase{u"p /DIR=\"C:\\My Apps\\\\\" /S", {u"/DIR=C:\\My Apps\\\\", u"/S"}},
        ReadingCase{u"p a\\\"b c\" d", {u"a\\b c", u"d"}},
        ReadingCase{u"p \"a\"\"b c\"", {u"ab c"}},
        ReadingCase{u"p \"/X=a b \\\"c\\\"\"", {u"/X=a b \\c\\"}},
        ReadingCase{u"p a\vb\x01" u"c\r\nd \u3000e", {u"a", u"b", u"c", u"d", u"\u3000e"}},
        // Empty quotes are an empty argument; quoting left open runs to the end.
        ReadingCase{u"p \"\" x", {u"", u"x"}},
        ReadingCase{u"p x \"\"", {u"x", u""}},
        ReadingCase{u"p x \"", {u"x", u""}},
        ReadingCase{u"p \"a b\t\v", {u"a b\t\v"}},
        ReadingCase{u"p x \t\v", {u"x"}},
        ReadingCase{OsString(u"p a\0b c", 7), {u"a"}},
        ReadingCase{u"p \xD800 \"\xDC00 x\"", {u"\xD800", u"\xDC00 x"}}));

// The launcher reads what the engine reads when the program name is read
// alike by both.
TEST(LauncherReading, IsTheEnginesReadingOfTheSameLine) {
  for (const char16_t* line : {u"\"C:\\My Setup\\s.exe\" /DIR=\"C:\\P F\\\" /LOG=\"D:\\l l.log\" /S",
                               u"s.exe \"/X=\"\"a\"\"\"\t\"\" \"open \v"}) {
    EXPECT_EQ(read_launcher_command_line(line).arguments, read_engine_command_line(line).parameters)
        << to_utf8_lossy(line);
  }
}

struct RangesCase {
  const char16_t* line;
  std::vector<UnitRange> ranges;
};

class LauncherRangesTest : public testing::TestWithParam<RangesCase> {};

TEST_P(LauncherRangesTest, GivesWhereEachArgumentStood) {
  EXPECT_EQ(read_launcher_command_line(GetParam().line).ranges, GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRangesTest,
    testing::Values(
        RangesCase{u"setup.exe", {}},
        RangesCase{u"setup.exe  \t", {}},
        RangesCase{u"s a", {{2, 3}}},
        // The separators after the program name, between and after the
        // arguments belong to none.
        RangesCase{u"s \t /S  \"a b\"\tc\v ", {{4, 6}, {8, 13}, {14, 15}}},
        RangesCase{u"\"C:\\My Apps\\s.exe\" x", {{19, 20}}},
        RangesCase{u"s x \"\"", {{2, 3}, {4, 6}}},
        RangesCase{u"s x \"", {{2, 3}, {4, 5}}},
        RangesCase{u"s /DIR=\"C:\\P F\\\" /S", {{2, 16}, {17, 19}}},
        RangesCase{u"s a\vb", {{2, 3}, {4, 5}}}));

struct SilentCase {
  std::vector<OsString> arguments;
  bool silent;
};

class SilentTest : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentTest, MatchesOnlyWholeSwitches) {
  EXPECT_EQ(is_silent_mode(GetParam().arguments), GetParam().silent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentTest,
    testing::Values(SilentCase{{}, false}, SilentCase{{u"/S"}, true}, SilentCase{{u"/s"}, true},
                    SilentCase{{u"/Silent"}, true}, SilentCase{{u"/verysilent"}, true},
                    SilentCase{{u"/DIR=x", u"/VERYSILENT"}, true},
                    SilentCase{{u"/SILENT=1"}, false}, SilentCase{{u"/S1"}, false},
                    SilentCase{{u"-S"}, false}, SilentCase{{u"S"}, false},
                    SilentCase{{u"/S "}, false}, SilentCase{{u" /S"}, false},
                    // Only A-Z fold: a Turkish dotless i or a fullwidth S is no match.
                    SilentCase{{u"/\u0131"}, false}, SilentCase{{u"/\uFF33"}, false},
                    SilentCase{{u"/S\xD800"}, false}));

TEST(SilentTest, DecidedFromTheLaunchersReading) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"setup.exe \"/SILENT\"", true},
      {u"setup.exe /\"VERY\"SILENT", true},
      {u"setup.exe /DIR=\"C:\\Program Files\\My Product\\\" /VERYSILENT /SUPPRESSMSGBOXES", true},
      {u"setup.exe\v/S", false},  // part of the program name
      {u"setup.exe a\v/S", true},
      {u"setup.exe \"/S \"", false},
      {u"setup.exe \"/S /X", false},
  };
  for (const auto& [line, silent] : cases) {
    EXPECT_EQ(is_silent_mode(read_launcher_command_line(line).arguments), silent) << to_utf8_lossy(line);
  }
}

}  // namespace
}  // namespace velmo
