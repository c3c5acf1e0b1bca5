#include "engine/command_line/building.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/command_line/arguments.h"
#include "engine/command_line/reading.h"
#include "launcher/command_line.h"

namespace velmo {
namespace {

using Params = std::vector<OsString>;

constexpr char16_t kEngine[] = u"C:\\Run Folder\\setup.exe";
constexpr char16_t kDefaultLog[] = u"C:\\Logs\\setup-1.log";
const OsString kLogSwitch = OsString(u"/LOG=") + kDefaultLog;
const OsString kRestart = u"/RESTARTEXITCODE=3010";

// What the launcher builds for its own command line `line`.
OsString built_for(OsStringView line, OsString log_path = kDefaultLog,
                   OsStringView engine = kEngine) {
  const LauncherReading reading = read_launcher_command_line(line);
  const EngineArguments arguments = build_engine_arguments(reading.arguments, log_path);
  return build_engine_command_line(engine, line, reading.ranges, arguments);
}

OsString without_zero(OsString line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), u'\0');
  EXPECT_EQ(std::count(line.begin(), line.end(), u'\0'), 1);
  line.pop_back();
  return line;
}

struct LineCase {
  std::string name;
  OsString caller_line;
  OsString expected_after_path;  // without the terminating zero
  OsString default_log = kDefaultLog;
};

class EngineCommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(EngineCommandLineTest, HandsOnTheCallersUnitsThenTheSwitches) {
  const LineCase& c = GetParam();
  const OsString expected = u"\"" + OsString(kEngine) + u"\"" + c.expected_after_path + u'\0';
  EXPECT_EQ(built_for(c.caller_line, c.default_log), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineCommandLineTest,
    testing::Values(
        LineCase{"NoArguments", u"setup.exe", u" /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"ProgramNameAndItsBlanksLeftOut", u"\"C:\\My Setup\\VelmoOffice-Setup.exe\" \t /VERYSILENT",
                 u" /VERYSILENT /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"DirEndingInBackslash",
                 u"VelmoOffice-Setup.exe /DIR=\"C:\\Program Files\\Velmo\\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
                 u" /DIR=\"C:\\Program Files\\Velmo\\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
                 u"/LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"UnitsAndBlanksKept", u"s.exe \"/DIR=D:\\My Apps\"  /S\t/NORESTART  ",
                 u" \"/DIR=D:\\My Apps\"  /S\t/NORESTART   /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        // Only the units of a bare /LOG go; the blanks around it stay.
        LineCase{"BareLogsCutOut", u"s.exe /LOG /S \"/log\" /Log",
                 u"  /S   /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"OnlyABareLog", u"s.exe /LOG", u" /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"LogPathGiven", u"s.exe \"/LOG=D:\\my logs\\x.log\" /S",
                 u" \"/LOG=D:\\my logs\\x.log\" /S /RESTARTEXITCODE=3010"},
        // Quoting the caller left open is closed before the switches.
        LineCase{"EscapedQuoteLeavesQuotingOpen", u"s.exe a\\\"b /S",
                 u" a\\\"b /S\" /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"LoneQuoteAtTheEnd", u"s.exe x \"", u" x \"\" /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"EmptyQuotes", u"s.exe x \"\"", u" x \"\" /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"ControlUnitKept", u"s.exe a\vb", u" a\vb /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        LineCase{"BareLogBetweenControlUnits", u"s.exe a\v/LOG\x01" u"b",
                 u" a\v\x01" u"b /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        // The caller's /LOG= after a folder that ends in a backslash is seen.
        LineCase{"LogPathAfterDirEndingInBackslash", u"s.exe /DIR=\"C:\\P F\\\" /LOG=\"D:\\l l.log\" /S",
                 u" /DIR=\"C:\\P F\\\" /LOG=\"D:\\l l.log\" /S /RESTARTEXITCODE=3010"},
        LineCase{"ZeroEndsTheLine", OsString(u"s.exe a\0b", 9), u" a /LOG=C:\\Logs\\setup-1.log /RESTARTEXITCODE=3010"},
        // A switch holding a separator is quoted for the engine.
        LineCase{"LogPathWithSpace", u"s.exe /S",
                 u" /S \"/LOG=C:\\Users\\a b\\logs\\setup-1.log\" /RESTARTEXITCODE=3010",
                 u"C:\\Users\\a b\\logs\\setup-1.log"},
        LineCase{"LogPathWithControlUnit", u"s.exe", u" \"/LOG=C:\\x\vy.log\" /RESTARTEXITCODE=3010",
                 u"C:\\x\vy.log"},
        LineCase{"LoneSurrogates", u"s.exe \xD800 \"a \xDC00\"",
                 u" \xD800 \"a \xDC00\" /LOG=C:\\L\\\uFFFD.log /RESTARTEXITCODE=3010", u"C:\\L\\\xDC00.log"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

struct ReadCase {
  std::string name;
  OsString caller_line;
  Params engine_reads;  // after the engine path
  OsString default_log = kDefaultLog;
};

class EngineReadsTheBuiltLineTest : public testing::TestWithParam<ReadCase> {};

TEST_P(EngineReadsTheBuiltLineTest, AsTheCallersLineThenTheSwitches) {
  const ReadCase& c = GetParam();
  const EngineReading reading = read_engine_command_line(without_zero(built_for(c.caller_line, c.default_log)));
  EXPECT_EQ(reading.program, kEngine);
  EXPECT_EQ(reading.parameters, c.engine_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineReadsTheBuiltLineTest,
    testing::Values(
        // One argument for the launcher's split, four parameters for the
        // engine, as when it is started with this line itself.
        ReadCase{"DirEndingInBackslash",
                 u"VelmoOffice-Setup.exe /DIR=\"C:\\Program Files\\Velmo\\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
                 {u"/DIR=C:\\Program Files\\Velmo\\", u"/VERYSILENT", u"/SUPPRESSMSGBOXES", u"/NORESTART", kLogSwitch,
                  kRestart}},
        ReadCase{"EscapedQuote", u"s.exe a\\\"b /S", {u"a\\b /S", kLogSwitch, kRestart}},
        ReadCase{"LogPathAfterDirEndingInBackslash", u"s.exe /DIR=\"C:\\P F\\\" /LOG=\"D:\\l l.log\" /S",
                 {u"/DIR=C:\\P F\\", u"/LOG=D:\\l l.log", u"/S", kRestart}},
        ReadCase{"EscapedQuotesInQuotes", u"s.exe \"/X=a b \\\"c\\\"\"", {u"/X=a b \\c\\", kLogSwitch, kRestart}},
        ReadCase{"VerticalTab", u"s.exe a\vb", {u"a", u"b", kLogSwitch, kRestart}},
        ReadCase{"TabsAndEmptyQuotes", u"s.exe \"a\tb\"\t\"\" c", {u"a\tb", u"", u"c", kLogSwitch, kRestart}},
        ReadCase{"BareLogLeftOut", u"s.exe /LOG /S /log", {u"/S", kLogSwitch, kRestart}},
        ReadCase{"LogPathGiven", u"s.exe \"/LOG=D:\\my logs\\x.log\"", {u"/LOG=D:\\my logs\\x.log", kRestart}},
        ReadCase{"LogPathWithSpace", u"s.exe /S",
                 {u"/S", u"/LOG=C:\\Users\\a b\\setup-1.log", kRestart}, u"C:\\Users\\a b\\setup-1.log"},
        ReadCase{"OpenQuotingWithTrailingBlanks", u"s.exe \"a b  ", {u"a b  ", kLogSwitch, kRestart}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

bool is_bare_log(OsStringView argument) {
  OsString lower(argument);
  for (char16_t& u : lower) {
    if (u >= u'A' && u <= u'Z') u += u'a' - u'A';
  }
  return lower == u"/log";
}

// Generated lines: the engine reads the built line as the launcher read
// the caller's line, less the bare /LOG arguments, then the two switches.
TEST(EngineCommandLine, EngineReadsWhatTheLauncherReadThenTheSwitches) {
  const std::array<OsStringView, 26> pieces = {
      u"\"", u"\"\"", u"\\", u"\\\\", u"\\\"", u" ", u"  ", u"\t", u"\v", u"\x01", u"\r\n", u"a",
      u"/LOG", u" /LOG ", u"\t/log\t", u"\"/LOG\"", u"/LOG=", u"/S", u"C:\\dir\\", u"日志",
      u"\xD800", u"\xDC00", u"\xD83D\xDE00", u"\u3000", u"=", u"/DIR=\"C:\\Program Files\\Velmo\\\""};
  const std::array<OsStringView, 4> programs = {u"setup.exe", u"\"C:\\My Setup\\setup.exe\"",
                                                u"C:\\a\"b c\"d.exe", u"s\"\v\".exe"};
  const std::array<OsStringView, 2> logs = {kDefaultLog, u"C:\\Users\\a b\\setup-1.log"};
  std::mt19937 random(20240601);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int with_bare_log = 0, closed = 0, log_given = 0;
  for (int round = 0; round < 20000; ++round) {
    OsString tail;
    for (std::size_t k = below(12); k > 0; --k) tail.append(pieces[below(pieces.size())]);
    const OsString line = OsString(programs[below(programs.size())]) + u" " + tail;
    const OsString log = OsString(logs[below(logs.size())]);

    OsString log_path = log;
    const LauncherReading launcher = read_launcher_command_line(line);
    const EngineArguments arguments = build_engine_arguments(launcher.arguments, log_path);
    const OsString built = without_zero(build_engine_command_line(kEngine, line, launcher.ranges, arguments));
    const EngineReading reading = read_engine_command_line(built);
    ASSERT_EQ(reading.program, kEngine) << "round " << round;

    Params expected;
    bool bare_log = false;
    for (std::size_t k = 0; k < launcher.arguments.size(); ++k) {
      if (is_bare_log(launcher.arguments[k])) {
        bare_log = true;
      } else {
        expected.push_back(launcher.arguments[k]);
      }
    }
    expected.insert(expected.end(), arguments.switches.begin(), arguments.switches.end());
    ASSERT_EQ(reading.parameters, expected) << "round " << round;
    ASSERT_EQ(arguments.switches.back(), kRestart);

    with_bare_log += bare_log;
    if (!launcher.ranges.empty()) closed += leaves_engine_quoting_open(OsStringView(line).substr(launcher.ranges[0].begin));
    log_given += arguments.switches.size() == 1;
  }
  // The generator reaches the special paths often.
  EXPECT_GT(with_bare_log, 1000);
  EXPECT_GT(closed, 1000);
  EXPECT_GT(log_given, 1000);
}

}  // namespace
}  // namespace velmo
