#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launch_sequence.h"

namespace velmo {
namespace {

// Drives the launch sequence where Wine cannot: a failing CreateMutexW, a
// clock before 1970, and the engine run's errors. Every call is logged so
// the order of the last steps can be checked.
class FakeSystem final : public LauncherSystem {
 public:
  OsString line = u"setup.exe";
  Result<LockAcquisition> lock = LockAcquisition::owned;
  std::optional<OsString> local_app_data = u"C:\\L";
  std::uint64_t file_time = kUnixEpochAsFileTime + 10;
  std::string engine_name = "VelmoOffice-1.2.7-win-x86_64-parvik.exe";
  Result<std::uint32_t> engine_result = 0u;
  std::vector<std::string> calls;
  std::vector<std::string> appended;
  std::string box_text, box_caption;
  OsString engine_temp_folder;
  std::optional<RunContext> engine_context;
  OsString swept_run_folder;

  OsString command_line() override { return line; }
  MonotonicInstant monotonic_now() override { return {1}; }
  Result<LockAcquisition> acquire_instance_lock() override {
    calls.push_back("lock");
    return lock;
  }
  void release_instance_lock() override { calls.push_back("release"); }
  std::optional<OsString> environment_variable(OsStringView) override { return local_app_data; }
  Result<OsString> full_path(OsStringView path) override { return u"D:\\cwd\\" + OsString(path); }
  std::uint64_t system_time() override { return file_time; }
  std::uint32_t process_id() override { return 9; }
  Result<ResourceView> load_resource(std::uint16_t) override {
    return ResourceView{reinterpret_cast<const std::byte*>(engine_name.data()),
                        static_cast<std::uint32_t>(engine_name.size())};
  }
  Result<std::uint32_t> run_engine(RunContext& context) override {
    calls.push_back("engine");
    engine_temp_folder = context.engine_temp_folder;
    engine_context = context;
    context.engine_log_path = u"D:\\My Logs\\a.log";
    return engine_result;
  }
  void append_line(OsStringView path, std::string_view text) override {
    calls.push_back("results-line");
    appended.push_back(to_utf8_lossy(path) + "|" + std::string(text));
  }
  void remove_staged_payload(const RunContext&) override { calls.push_back("remove"); }
  void sweep_stale_runs(const RunContext& context) override {
    calls.push_back("sweep");
    swept_run_folder = context.run_folder;
  }
  SystemMessage system_message(std::uint32_t) override { return {u"Access denied.\r\n", 0}; }
  void show_message_box(std::string_view text, std::string_view caption) override {
    calls.push_back("box");
    box_text = text;
    box_caption = caption;
  }
};

using Calls = std::vector<std::string>;

TEST(LaunchSequence, MutexFailureGives1603EvenForAccessDenied) {
  FakeSystem system;
  system.lock = Error::os(5);
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "box"}));
  EXPECT_EQ(system.box_text, "Access denied. (os error 5)");
  EXPECT_EQ(system.box_caption, "Nuvarel安装");
}

TEST(LaunchSequence, SecondInstanceGives1618AndTouchesNothing) {
  FakeSystem system;
  system.lock = LockAcquisition::held_elsewhere;
  EXPECT_EQ(run_launch_sequence(system), 1618u);
  EXPECT_EQ(system.calls, (Calls{"lock", "box"}));
  EXPECT_EQ(system.box_text, "另一个Nuvarel安装正在进行，请等待它完成后再试。");
}

TEST(LaunchSequence, SilentSecondInstanceShowsNothing) {
  FakeSystem system;
  system.line = u"setup.exe /s";
  system.lock = LockAcquisition::held_elsewhere;
  EXPECT_EQ(run_launch_sequence(system), 1618u);
  EXPECT_EQ(system.calls, (Calls{"lock"}));
}

TEST(LaunchSequence, ClockBefore1970EndsBeforeTheEngineRun) {
  FakeSystem system;
  system.file_time = kUnixEpochAsFileTime - 1;
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "release", "box"}));
  EXPECT_EQ(system.box_text, "second time provided was later than self");
}

TEST(LaunchSequence, InvalidEngineNameEndsBeforeTheEngineRun) {
  FakeSystem system;
  system.engine_name = "setup.exe\n";
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "release", "box"}));
  EXPECT_EQ(system.box_text, "Invalid installer engine name");
}

TEST(LaunchSequence, EngineCodeIsTheExitCodeWithoutABox) {
  FakeSystem system;
  system.engine_result = 1603u;
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "remove", "sweep", "release"}));
  ASSERT_EQ(system.appended.size(), 1u);
  EXPECT_EQ(system.appended[0], "C:\\L\\VelmoOffice\\logs\\setup-results.log|1000 code=1603 log=D:\\My Logs\\a.log");
}

struct EngineErrorCase {
  Error error;
  std::uint32_t exit_code;
  std::string text;
};

class EngineErrorTest : public testing::TestWithParam<EngineErrorCase> {};

TEST_P(EngineErrorTest, MapsTheErrorAndShowsItAfterRelease) {
  FakeSystem system;
  system.engine_result = GetParam().error;
  EXPECT_EQ(run_launch_sequence(system), GetParam().exit_code);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "remove", "sweep", "release", "box"}));
  EXPECT_EQ(system.box_text, GetParam().text);
  EXPECT_NE(system.appended.at(0).find(" code=" + std::to_string(GetParam().exit_code) + " "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineErrorTest,
    testing::Values(EngineErrorCase{Error::os(740), 1625, "Access denied. (os error 740)"},
                    EngineErrorCase{Error::os(1223), 1602, "Access denied. (os error 1223)"},
                    EngineErrorCase{Error::os(112), 112, "Access denied. (os error 112)"},
                    EngineErrorCase{Error::message(ErrorKind::other, "Missing installer filename"), 1603,
                                    "Missing installer filename"}));

TEST(LaunchSequence, SweepsAfterTheRemovalBeforeTheLockIsReleased) {
  FakeSystem system;
  system.engine_result = Error::os(5);
  EXPECT_EQ(run_launch_sequence(system), 1625u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "remove", "sweep", "release", "box"}));
  EXPECT_EQ(system.swept_run_folder, u"C:\\L\\VelmoOffice\\work/setup-launcher\\9-1000");
}

TEST(LaunchSequence, RelativeLocalAppDataIsMadeAbsolute) {
  const std::pair<OsString, OsString> cases[] = {
      {u"rel\\data", u"D:\\cwd\\rel\\data\\VelmoOffice\\work/temp"},
      {u"\\rooted", u"D:\\cwd\\\\rooted\\VelmoOffice\\work/temp"},
      {u"C:\\Users\\u\\AppData\\Local", u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work/temp"},
      {u"\\\\server\\share\\u", u"\\\\server\\share\\u\\VelmoOffice\\work/temp"}};
  for (const auto& [value, temp_folder] : cases) {
    FakeSystem system;
    system.local_app_data = value;
    EXPECT_EQ(run_launch_sequence(system), 0u);
    EXPECT_EQ(system.engine_temp_folder, temp_folder) << to_utf8_lossy(value);
  }
}

TEST(LaunchSequence, EngineRunGetsTheArgumentsWithTheirPlacesInTheCommandLine) {
  FakeSystem system;
  system.line = u"\"C:\\My Setup\\setup.exe\" /S  \"a b\"\t";
  EXPECT_EQ(run_launch_sequence(system), 0u);
  ASSERT_TRUE(system.engine_context);
  EXPECT_EQ(system.engine_context->launcher_arguments, (std::vector<OsString>{u"/S", u"a b"}));
  EXPECT_EQ(system.engine_context->launcher_command_line, system.line);
  EXPECT_EQ(system.engine_context->launcher_argument_ranges, (std::vector<UnitRange>{{24, 26}, {28, 33}}));
}

TEST(LaunchSequence, SilentRunKeepsEverythingButTheBox) {
  FakeSystem system;
  system.line = u"setup.exe /VERYSILENT";
  system.engine_result = Error::os(112);
  EXPECT_EQ(run_launch_sequence(system), 112u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "remove", "sweep", "release"}));
}

}  // namespace
}  // namespace velmo
