#include <gtest/gtest.h>

#include <cstddef>

#include "launcher/command_line.h"

namespace velmo {
namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<OsString> arguments;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheLauncherArguments) {
  EXPECT_EQ(split_command_line(GetParam().line), GetParam().arguments);
}

bool only_blanks(OsStringView text) { return text.find_first_not_of(u" \t") == OsStringView::npos; }

// Each argument's range holds its own text: split alone it gives that
// argument back, and only blanks lie between and after the ranges.
TEST_P(SplitTest, RangesHoldEachArgumentsText) {
  const OsStringView line = GetParam().line;
  const SplitCommandLine split = split_command_line_with_ranges(line);
  EXPECT_EQ(split.arguments, GetParam().arguments);
  ASSERT_EQ(split.ranges.size(), split.arguments.size());
  for (std::size_t k = 0; k < split.ranges.size(); ++k) {
    const UnitRange range = split.ranges[k];
    ASSERT_LT(range.begin, range.end);
    ASSERT_LE(range.end, line.size());
    const OsString text(line.substr(range.begin, range.end - range.begin));
    EXPECT_EQ(split_command_line(u"p " + text), std::vector<OsString>{split.arguments[k]}) << k;
    const std::size_t next = k + 1 < split.ranges.size() ? split.ranges[k + 1].begin : line.size();
    ASSERT_LE(range.end, next);
    EXPECT_TRUE(only_blanks(line.substr(range.end, next - range.end))) << k;
    if (k + 1 < split.ranges.size()) EXPECT_LT(range.end, next) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(
        SplitCase{u"", {}},
        SplitCase{u"setup.exe", {}},
        SplitCase{u"setup.exe   \t ", {}},
        SplitCase{u"setup.exe a b", {u"a", u"b"}},
        SplitCase{u"setup.exe\ta\t\tb", {u"a", u"b"}},
        // Program name: quotes toggle, backslashes are literal, no escapes.
        SplitCase{u"\"C:\\Program Files\\setup.exe\" x", {u"x"}},
        SplitCase{u"C:\\a\"b c\"d\\ e", {u"e"}},
        SplitCase{u"C:\\a\"b c\"d\\\" e", {}},
        SplitCase{u"se\\\"tup x y\" z", {u"z"}},
        // Backslashes before quotes: 2n give n and a quote that toggles,
        // 2n+1 give n and a literal quote.
        SplitCase{u"p a\\\\\\\\\"b c\"", {u"a\\\\b c"}},
        SplitCase{u"p a\\\\\\\"b", {u"a\\\"b"}},
        SplitCase{u"p a\\\"b", {u"a\"b"}},
        SplitCase{u"p a\\\\b\\", {u"a\\\\b\\"}},
        SplitCase{u"p \"a\\\\\" b", {u"a\\", u"b"}},
        // Two quotes inside quoting are one literal quote, quoting goes on.
        SplitCase{u"p \"a\"\"b c\"", {u"a\"b c"}},
        SplitCase{u"p \"\"\"\"", {u"\""}},
        SplitCase{u"p a\"\"b", {u"ab"}},
        // Empty quoted arguments, in the middle and at the very end.
        SplitCase{u"p \"\" x", {u"", u"x"}},
        SplitCase{u"p x \"\"", {u"x", u""}},
        SplitCase{u"p x \"", {u"x", u""}},
        SplitCase{u"p \"a b", {u"a b"}},
        SplitCase{u"p \"a\tb\" c", {u"a\tb", u"c"}},
        SplitCase{u"p /DIR=\"C:\\My Apps\\\" /S", {u"/DIR=C:\\My Apps\" /S"}},
        SplitCase{u"p /DIR=\"C:\\My Apps\\\\\" /S", {u"/DIR=C:\\My Apps\\", u"/S"}},
        SplitCase{u"p \xD800 \"\xDC00 x\"", {u"\xD800", u"\xDC00 x"}}));

struct RangesCase {
  const char16_t* line;
  std::vector<UnitRange> ranges;
};

class SplitRangesTest : public testing::TestWithParam<RangesCase> {};

TEST_P(SplitRangesTest, GivesWhereEachArgumentStood) {
  EXPECT_EQ(split_command_line_with_ranges(GetParam().line).ranges, GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRangesTest,
    testing::Values(
        RangesCase{u"setup.exe", {}},
        RangesCase{u"setup.exe  \t", {}},
        RangesCase{u"s a", {{2, 3}}},
        // The blanks after the program name, between and after the arguments
        // belong to none.
        RangesCase{u"s \t /S  \"a b\"\tc  ", {{4, 6}, {8, 13}, {14, 15}}},
        RangesCase{u"\"C:\\My Apps\\s.exe\" x", {{19, 20}}},
        // A closing quote that ends the line is the argument's last unit.
        RangesCase{u"s x \"\"", {{2, 3}, {4, 6}}},
        RangesCase{u"s x \"", {{2, 3}, {4, 5}}},
        // One argument for the split, whatever its text holds.
        RangesCase{u"s /DIR=\"C:\\P F\\\" /S", {{2, 19}}},
        RangesCase{u"s a\vb", {{2, 5}}}));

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

TEST(SilentTest, QuotedSwitchOnTheCommandLineCounts) {
  EXPECT_TRUE(is_silent_mode(split_command_line(u"setup.exe \"/SILENT\"")));
  EXPECT_FALSE(is_silent_mode(split_command_line(u"setup.exe \"/S \"")));
}

}  // namespace
}  // namespace velmo
