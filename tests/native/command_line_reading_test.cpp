#include "engine/command_line/reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using Params = std::vector<OsString>;

struct ReadingCase {
  std::string name;
  OsString line;
  OsString program;
  Params parameters;
};

class EngineReadingTest : public testing::TestWithParam<ReadingCase> {};

TEST_P(EngineReadingTest, ReadsTheLineByTheEnginesRules) {
  const ReadingCase& c = GetParam();
  const EngineReading reading = read_engine_command_line(c.line);
  EXPECT_EQ(reading.program, c.program);
  EXPECT_EQ(reading.parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineReadingTest,
    testing::Values(
        ReadingCase{"EmptyLine", u"", u"", {}},
        ReadingCase{"ProgramOnly", u"setup.exe", u"setup.exe", {}},
        ReadingCase{"QuotedProgram", u"\"C:\\Program Files\\s.exe\" /S", u"C:\\Program Files\\s.exe", {u"/S"}},
        ReadingCase{"QuotesInsideProgram", u"C:\\a\"b c\"d e", u"C:\\ab cd", {u"e"}},
        // A line that begins with a separator has an empty program name.
        ReadingCase{"LeadingBlank", u" a b", u"", {u"a", u"b"}},
        // Every unit from U+0001 to U+0020 separates, outside quotes.
        ReadingCase{"ControlUnitsSeparate", u"p a\tb\vc\x01" u"d\x1F" u"e\r\nf", u"p",
                    {u"a", u"b", u"c", u"d", u"e", u"f"}},
        ReadingCase{"ProgramEndsAtAControlUnit", u"setup.exe\vx", u"setup.exe", {u"x"}},
        ReadingCase{"OtherBlanksDoNot", u"p a\x7F" u"b c\u00A0" u"d e\u3000" u"f", u"p",
                    {u"a\x7F" u"b", u"c\u00A0" u"d", u"e\u3000" u"f"}},
        ReadingCase{"SeparatorRuns", u"p \t a \v\f b \r\n", u"p", {u"a", u"b"}},
        // Quotes group and are dropped, wherever they stand.
        ReadingCase{"QuotedParameter", u"p \"a b\"\t\"c\vd\" e", u"p", {u"a b", u"c\vd", u"e"}},
        ReadingCase{"QuotesMidParameter", u"p /DIR=\"C:\\My Apps\"\\x y", u"p", {u"/DIR=C:\\My Apps\\x", u"y"}},
        ReadingCase{"AdjacentQuotedPieces", u"p a\"\"b \"x\"\"y\"", u"p", {u"ab", u"xy"}},
        // A backslash is a plain unit: no escapes.
        ReadingCase{"BackslashQuoteIsNoEscape", u"p a\\\"b c\" d", u"p", {u"a\\b c", u"d"}},
        ReadingCase{"EscapedQuotesGroup", u"p \"/X=a b \\\"c\\\"\"", u"p", {u"/X=a b \\c\\"}},
        ReadingCase{"DirEndingInBackslash", u"p /DIR=\"C:\\Program Files\\Velmo\\\" /VERYSILENT", u"p",
                    {u"/DIR=C:\\Program Files\\Velmo\\", u"/VERYSILENT"}},
        ReadingCase{"BackslashRuns", u"p \\\\srv\\x\\\\ a\\\\\\\"b\"", u"p", {u"\\\\srv\\x\\\\", u"a\\\\\\b"}},
        // Empty quotes make an empty parameter; they are read like any unit.
        ReadingCase{"EmptyQuotes", u"p \"\"", u"p", {u""}},
        ReadingCase{"EmptyQuotesBetween", u"p a \"\" b \"\"\"\"", u"p", {u"a", u"", u"b", u""}},
        ReadingCase{"LoneQuoteAtTheEnd", u"p a \"", u"p", {u"a", u""}},
        // Quoting left open runs to the end, separators and all.
        ReadingCase{"OpenQuoting", u"p \"a b\t\v", u"p", {u"a b\t\v"}},
        ReadingCase{"OpenQuotingInProgram", u"\"C:\\s.exe /S", u"C:\\s.exe /S", {}},
        ReadingCase{"TrailingSeparators", u"p a \t\v", u"p", {u"a"}},
        ReadingCase{"ZeroEndsTheLine", OsString(u"p a\0b c", 7), u"p", {u"a"}},
        ReadingCase{"LoneSurrogates", u"p \xD800 \"\xDC00 x\"", u"p", {u"\xD800", u"\xDC00 x"}}),
    [](const testing::TestParamInfo<ReadingCase>& info) { return info.param.name; });

TEST(EngineQuoting, IsLeftOpenByAnOddNumberOfQuotes) {
  EXPECT_FALSE(leaves_engine_quoting_open(u""));
  EXPECT_FALSE(leaves_engine_quoting_open(u"a \"b c\" \"\""));
  EXPECT_TRUE(leaves_engine_quoting_open(u"a\\\"b"));
  EXPECT_TRUE(leaves_engine_quoting_open(u"\"\"\""));
}

TEST(EngineSeparator, IsEveryUnitFromOneToSpace) {
  for (char16_t u = 1; u <= 0x20; ++u) EXPECT_TRUE(is_engine_separator(u)) << int(u);
  for (char16_t u : {u'\0', u'!', u'"', u'\x7F', u'\x85', u'\xA0', u'\u3000', u'\xD800'}) {
    EXPECT_FALSE(is_engine_separator(u)) << int(u);
  }
}

}  // namespace
}  // namespace velmo
