#include "engine/engine_command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "launcher/command_line.h"

namespace velmo {
namespace {

using Args = std::vector<OsString>;

constexpr char16_t kEngine[] = u"C:\\Run Folder\\setup.exe";

struct QuotingCase {
  std::string name;
  Args arguments;
  OsString expected_after_path;  // without the terminating zero
};

class EngineCommandLineTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(EngineCommandLineTest, QuotesArguments) {
  const QuotingCase& c = GetParam();
  const OsString expected = u"\"" + OsString(kEngine) + u"\"" + c.expected_after_path +
                            OsString(1, u'\0');
  EXPECT_EQ(build_engine_command_line(kEngine, c.arguments), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineCommandLineTest,
    testing::Values(
        QuotingCase{"NoArguments", {}, u""},
        QuotingCase{"Plain", {u"/S", u"/LOG=C:\\a.log"}, u" /S /LOG=C:\\a.log"},
        QuotingCase{"Space", {u"a b"}, u" \"a b\""},
        QuotingCase{"Tab", {u"a\tb"}, u" \"a\tb\""},
        QuotingCase{"Empty", {u""}, u" \"\""},
        QuotingCase{"EmptyBetween", {u"/S", u"", u"x"}, u" /S \"\" x"},
        QuotingCase{"Quote", {u"a\"b"}, u" a\\\"b"},
        QuotingCase{"OnlyQuote", {u"\""}, u" \\\""},
        QuotingCase{"QuoteInQuoted", {u"\" \""}, u" \"\\\" \\\"\""},
        QuotingCase{"OneBackslashBeforeQuote", {u"a\\\"b"}, u" a\\\\\\\"b"},
        QuotingCase{"TwoBackslashesBeforeQuote", {u"a\\\\\"b"}, u" a\\\\\\\\\\\"b"},
        QuotingCase{"BackslashesBeforeQuoteInQuoted", {u"a \\\"b"}, u" \"a \\\\\\\"b\""},
        QuotingCase{"BackslashesNotBeforeQuote", {u"\\\\srv\\sh\\a\\\\b"}, u" \\\\srv\\sh\\a\\\\b"},
        QuotingCase{"TrailingBackslashUnquoted", {u"a\\"}, u" a\\"},
        QuotingCase{"TrailingBackslashQuoted", {u"a b\\"}, u" \"a b\\\\\""},
        QuotingCase{"TrailingBackslashesQuoted", {u"C:\\my dir\\\\"}, u" \"C:\\my dir\\\\\\\\\""},
        QuotingCase{"NonAscii", {u"/DIR=D:\\程序"}, u" /DIR=D:\\程序"},
        QuotingCase{"LoneSurrogates", {u"\xD800", u"a \xDC00"}, u" \xD800 \"a \xDC00\""}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return info.param.name; });

TEST(EngineCommandLine, EndsInOneZeroUnit) {
  const OsString line = build_engine_command_line(u"e.exe", {u"a"});
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), u'\0');
  EXPECT_EQ(std::count(line.begin(), line.end(), u'\0'), 1);
  EXPECT_EQ(line, OsString(u"\"e.exe\" a") + u'\0');
}

// split_command_line (the CommandLineToArgvW convention) gives back every
// generated list exactly.
TEST(EngineCommandLine, RoundTripsThroughSplitting) {
  const std::array<OsStringView, 17> pieces = {
      u"\"", u"\"\"", u"\\", u"\\\\", u"\\\\\\", u"\t", u" ", u"  ", u"a", u"/LOG=",
      u"x.log", u"日志", u"\xD800", u"\xDC00", u"\xD83D\xDE00", u"é", u"=",
  };
  const std::array<OsStringView, 3> engines = {
      u"C:\\Users\\a b\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\1-2\\setup.exe",
      u"\\\\?\\D:\\run\\setup.exe", u"setup.exe"};
  std::mt19937 random(20240601);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 5000; ++round) {
    Args list(below(7));
    for (OsString& argument : list) {
      for (std::size_t k = below(7); k > 0; --k) argument.append(pieces[below(pieces.size())]);
    }
    const OsStringView engine = engines[below(engines.size())];
    OsString line = build_engine_command_line(engine, list);
    ASSERT_EQ(line.back(), u'\0');
    line.pop_back();
    ASSERT_EQ(split_command_line(line), list) << "round " << round;
  }
}

}  // namespace
}  // namespace velmo
