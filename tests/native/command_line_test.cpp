#include <gtest/gtest.h>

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
