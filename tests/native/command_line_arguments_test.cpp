#include "engine/command_line/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using Args = std::vector<OsString>;

constexpr char16_t kDefaultLog[] = u"C:\\Logs\\setup-1.log";

// The engine argument list: the launcher arguments passed on, in their
// places, then the launcher's switches.
Args engine_argument_list(const Args& launcher_arguments, OsString& log_path) {
  const EngineArguments built = build_engine_arguments(launcher_arguments, log_path);
  EXPECT_EQ(built.passed_on.size(), launcher_arguments.size());
  Args list;
  for (std::size_t k = 0; k < launcher_arguments.size() && k < built.passed_on.size(); ++k) {
    if (built.passed_on[k]) list.push_back(launcher_arguments[k]);
  }
  list.insert(list.end(), built.switches.begin(), built.switches.end());
  return list;
}

struct ArgumentsCase {
  std::string name;
  Args input;
  Args expected;
  OsString expected_log_path = kDefaultLog;
};

class EngineArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(EngineArgumentsTest, BuildsTheEngineArguments) {
  const ArgumentsCase& c = GetParam();
  OsString log_path = kDefaultLog;
  EXPECT_EQ(engine_argument_list(c.input, log_path), c.expected);
  EXPECT_EQ(log_path, c.expected_log_path);
}

const OsString kDefaultLogArgument = OsString(u"/LOG=") + kDefaultLog;
const OsString kRestart = u"/RESTARTEXITCODE=3010";

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineArgumentsTest,
    testing::Values(
        ArgumentsCase{"NoArguments", {}, {kDefaultLogArgument, kRestart}},
        ArgumentsCase{"OrdinaryPassedOn",
                      {u"/VERYSILENT", u"/DIR=C:\\x y"},
                      {u"/VERYSILENT", u"/DIR=C:\\x y", kDefaultLogArgument, kRestart}},
        ArgumentsCase{"BareLogDropped",
                      {u"/LOG", u"/S", u"/Log", u"/lOg"},
                      {u"/S", kDefaultLogArgument, kRestart}},
        ArgumentsCase{"LogPathGiven",
                      {u"/Log=D:\\x.log", u"/S"},
                      {u"/Log=D:\\x.log", u"/S", kRestart},
                      u"D:\\x.log"},
        // The value is taken as read: the reading has dropped the quotes, and
        // blanks it kept inside them stay.
        ArgumentsCase{"LogPathWithBlanks",
                      {u"/LOG=D:\\my logs\\x.log", u"/log= x\t"},
                      {u"/LOG=D:\\my logs\\x.log", u"/log= x\t", kRestart},
                      u" x\t"},
        ArgumentsCase{"EmptyLogPath", {u"/LOG="}, {u"/LOG=", kRestart}, u""},
        ArgumentsCase{"LastLogPathWins",
                      {u"/LOG=a.log", u"/S", u"/log=b.log"},
                      {u"/LOG=a.log", u"/S", u"/log=b.log", kRestart},
                      u"b.log"},
        ArgumentsCase{"BareLogWithLogPath",
                      {u"/LOG", u"/LOG=x.log"},
                      {u"/LOG=x.log", kRestart},
                      u"x.log"},
        ArgumentsCase{"LookalikesAreOrdinary",
                      {u"/LOG:x", u"/LOGFILE=x", u"-log=x", u"/log x", u"/log ", u" /log", u"/LO"},
                      {u"/LOG:x", u"/LOGFILE=x", u"-log=x", u"/log x", u"/log ", u" /log", u"/LO",
                       kDefaultLogArgument, kRestart}},
        ArgumentsCase{"CallerRestartExitCodeKept",
                      {u"/RESTARTEXITCODE=0"},
                      {u"/RESTARTEXITCODE=0", kDefaultLogArgument, kRestart}},
        ArgumentsCase{"NonAsciiLogPath",
                      {u"/LOG=D:\\日志\\安装.log"},
                      {u"/LOG=D:\\日志\\安装.log", kRestart},
                      u"D:\\日志\\安装.log"},
        // The argument is passed on unit for unit; the path is a text copy.
        ArgumentsCase{"LoneSurrogateInLogPath",
                      {u"/LOG=D:\\a\xD800.log"},
                      {u"/LOG=D:\\a\xD800.log", kRestart},
                      u"D:\\a\uFFFD.log"},
        ArgumentsCase{"LoneSurrogateInOrdinaryArgument",
                      {u"/X=\xDC00" u"a", u"/log\xD800"},
                      {u"/X=\xDC00" u"a", u"/log\xD800", kDefaultLogArgument, kRestart}}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

TEST(EngineArguments, MarksEachBareLogAsNotPassedOn) {
  OsString log_path = kDefaultLog;
  const EngineArguments built =
      build_engine_arguments({u"/LOG", u"/S", u"/log", u"/LOG=x", u"/Log"}, log_path);
  EXPECT_EQ(built.passed_on, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(built.switches, Args{kRestart});
}

TEST(EngineArgumentsDefaultLog, IsATextCopyOfThePath) {
  OsString log_path = u"C:\\Logs\\\xDC00.log";
  const Args expected = {u"/LOG=C:\\Logs\\\uFFFD.log", kRestart};
  EXPECT_EQ(engine_argument_list({}, log_path), expected);
  EXPECT_EQ(log_path, u"C:\\Logs\\\xDC00.log");
}

TEST(EngineArgumentsDefaultLog, EmptyPathGivesBareLogEquals) {
  OsString log_path;
  const Args expected = {u"/LOG=", kRestart};
  EXPECT_EQ(engine_argument_list({}, log_path), expected);
}

// The engine shows its help for a parameter that is /? or /HELP in any
// letter case; the launcher's arguments are the engine's reading.
TEST(AsksForHelp, TakesWholeParametersInAnyLetterCase) {
  const std::pair<Args, bool> cases[] = {
      {{u"/?"}, true},
      {{u"/VERYSILENT", u"/help"}, true},
      {{u"/Help", u"/DIR=x"}, true},
      {{u"/HELP"}, true},
      {{u"/??"}, false},
      {{u"/HELP=1"}, false},
      {{u"-?"}, false},
      {{u"/DIR=/?"}, false},
      {{u"/? "}, false},
      {{}, false},
  };
  for (const auto& [arguments, help] : cases) {
    EXPECT_EQ(asks_for_help(arguments), help) << (arguments.empty() ? "" : to_utf8_lossy(arguments[0]));
  }
}

}  // namespace
}  // namespace velmo
