#include "engine/command_line/default_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

struct LogGivenCase {
  const char* name;
  std::vector<OsString> arguments;
  bool default_log;
};

class UsesDefaultEngineLogTest : public testing::TestWithParam<LogGivenCase> {};

TEST_P(UsesDefaultEngineLogTest, OnlyWithoutACallersLogPath) {
  OsString log_path = u"C:\\Logs\\setup-1.log";
  EXPECT_EQ(uses_default_engine_log(build_engine_arguments(GetParam().arguments, log_path)), GetParam().default_log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsesDefaultEngineLogTest,
    testing::Values(LogGivenCase{"NoArguments", {}, true},
                    LogGivenCase{"OtherSwitches", {u"/VERYSILENT", u"/DIR=C:\\x"}, true},
                    LogGivenCase{"BareLogIsDropped", {u"/LOG", u"/log"}, true},
                    LogGivenCase{"LookAlikes", {u"/LOGFILE=x", u"/LOG:x", u"-log=x"}, true},
                    LogGivenCase{"CallersPath", {u"/LOG=D:\\a.log"}, false},
                    LogGivenCase{"CallersPathAnyCase", {u"/Log=a.log", u"/S"}, false},
                    LogGivenCase{"EmptyCallersPath", {u"/LOG="}, false}),
    [](const testing::TestParamInfo<LogGivenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo
