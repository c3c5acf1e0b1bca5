#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/file_time.h"
#include "launcher/launch_sequence.h"
#include "resources/resource_ids.h"

namespace velmo {
namespace {

enum class LockState { owned, held_elsewhere };

// Drives the launch sequence where Wine cannot: a failing CreateMutexW, a
// clock before 1970, and the engine run's errors. Every call is logged so
// the order of the last steps can be checked.
class FakeSystem final : public LauncherSystem {
 public:
  OsString line = u"setup.exe";
  Result<LockState> lock = LockState::owned;
  std::optional<OsString> local_app_data = u"C:\\L";
  std::uint64_t file_time = kUnixEpochAsFileTime + 10;
  // Resources 103 and 104 of the fake module; no others.
  std::optional<std::string> engine_name = "VelmoOffice-1.2.7-win-x86_64-parvik.exe";
  std::optional<std::string> slice = "idskb32\x1a";
  Result<EngineOutcome> engine_result = EngineOutcome{0, 0, DecidedByEngineExitCode{}};
  std::vector<std::string> calls;
  std::vector<std::string> appended;  // results lines
  std::vector<std::string> stage_records;
  std::string box_text, box_caption;
  OsString engine_temp_folder;
  std::optional<RunContext> engine_context;  // as the engine run got it
  int clock_reads = 0;
  int clock_reads_before_lock = -1;

  class Lock final : public InstanceLock {
   public:
    explicit Lock(std::vector<std::string>& calls) : calls_(calls) {}
    void release() override { calls_.push_back("release-lock"); }

   private:
    std::vector<std::string>& calls_;
  };

  // What the run does after the engine, each step logged.
  class Steps final : public RunSteps {
   public:
    explicit Steps(FakeSystem& system) : system_(system) {}
    void record_results_line(std::string_view text) override {
      system_.calls.push_back("results-line");
      system_.appended.emplace_back(text);
    }
    void record_run_ended(std::string_view text) override {
      system_.calls.push_back("stage-record");
      system_.stage_records.emplace_back(text);
    }
    void remove_staged_payload() override { system_.calls.push_back("remove"); }
    void sweep_stale_runs() override { system_.calls.push_back("sweep"); }
    void release() override { system_.calls.push_back("release-run"); }

   private:
    FakeSystem& system_;
  };

  OsString command_line() override { return line; }
  MonotonicInstant monotonic_now() override { return {1000u + 7u * static_cast<unsigned>(clock_reads++)}; }
  Result<std::unique_ptr<InstanceLock>> acquire_instance_lock() override {
    calls.push_back("lock");
    clock_reads_before_lock = clock_reads;
    if (!lock) return lock.error();
    if (*lock == LockState::held_elsewhere) return std::unique_ptr<InstanceLock>();
    return std::unique_ptr<InstanceLock>(std::make_unique<Lock>(calls));
  }
  std::optional<OsString> environment_variable(OsStringView) override { return local_app_data; }
  Result<OsString> full_path(OsStringView path) override { return u"D:\\cwd\\" + OsString(path); }
  std::uint64_t system_time() override { return file_time; }
  std::uint32_t process_id() override { return 9; }
  Result<ResourceView> load_resource(std::uint16_t id) override {
    const std::optional<std::string>* data =
        id == IDR_ENGINE_NAME ? &engine_name : id == IDR_ENGINE_SLICE ? &slice : nullptr;
    if (data == nullptr || !*data) return Error::os(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return ResourceView{reinterpret_cast<const std::byte*>((*data)->data()),
                        static_cast<std::uint32_t>((*data)->size())};
  }
  EngineRun run_engine(const RunContext& context) override {
    calls.push_back("engine");
    engine_context = context;
    engine_temp_folder = context.engine_temp_folder;
    RunReport report;
    report.engine_log_path = u"D:\\My Logs\\a.log";
    if (engine_result) {
      report.outcome = *engine_result;
    } else {
      report.failure = engine_result.error();
    }
    return EngineRun(std::move(report), std::make_unique<Steps>(*this));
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
  system.lock = LockState::held_elsewhere;
  EXPECT_EQ(run_launch_sequence(system), 1618u);
  EXPECT_EQ(system.calls, (Calls{"lock", "box"}));
  EXPECT_EQ(system.box_text, "另一个Nuvarel安装正在进行，请等待它完成后再试。");
}

TEST(LaunchSequence, SilentSecondInstanceShowsNothing) {
  // A folder ending in a backslash before its closing quote: the engine's
  // reading, which the launcher shares, ends the quotes there.
  for (const char16_t* line : {u"setup.exe /s", u"setup.exe /DIR=\"C:\\Program Files\\My Product\\\" /VERYSILENT"}) {
    FakeSystem system;
    system.line = line;
    system.lock = LockState::held_elsewhere;
    EXPECT_EQ(run_launch_sequence(system), 1618u);
    EXPECT_EQ(system.calls, (Calls{"lock"})) << to_utf8_lossy(line);
  }
}

TEST(LaunchSequence, ClockBefore1970EndsBeforeTheEngineRun) {
  FakeSystem system;
  system.file_time = kUnixEpochAsFileTime - 1;
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "release-lock", "box"}));
  EXPECT_EQ(system.box_text, "second time provided was later than self");
}

TEST(LaunchSequence, InvalidEngineNameEndsBeforeTheEngineRun) {
  FakeSystem system;
  system.engine_name = "setup.exe\n";
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "release-lock", "box"}));
  EXPECT_EQ(system.box_text, "Invalid installer engine name");
}

TEST(LaunchSequence, EngineCodeIsTheExitCodeWithoutABox) {
  FakeSystem system;
  system.engine_result = EngineOutcome{1603, 1, DecidedByEngineExitCode{}};
  EXPECT_EQ(run_launch_sequence(system), 1603u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "stage-record", "remove", "sweep", "release-run",
                                 "release-lock"}));
  ASSERT_EQ(system.appended.size(), 1u);
  EXPECT_EQ(system.appended[0], "1000 code=1603 log=D:\\My Logs\\a.log");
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
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "stage-record", "remove", "sweep", "release-run",
                                 "release-lock", "box"}));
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

TEST(LaunchSequence, SweepsAfterTheRemovalAndLetsGoOfTheRunBeforeTheLock) {
  FakeSystem system;
  system.engine_result = Error::os(5);
  EXPECT_EQ(run_launch_sequence(system), 1625u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "stage-record", "remove", "sweep", "release-run",
                                 "release-lock", "box"}));
}

TEST(LaunchSequence, RelativeLocalAppDataIsMadeAbsolute) {
  const std::pair<OsString, OsString> cases[] = {
      {u"rel\\data", u"D:\\cwd\\rel\\data\\VelmoOffice\\work/setup-launcher\\9-1000\\temp"},
      {u"\\rooted", u"D:\\cwd\\\\rooted\\VelmoOffice\\work/setup-launcher\\9-1000\\temp"},
      {u"C:\\Users\\u\\AppData\\Local", u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work/setup-launcher\\9-1000\\temp"},
      {u"\\\\server\\share\\u", u"\\\\server\\share\\u\\VelmoOffice\\work/setup-launcher\\9-1000\\temp"}};
  for (const auto& [value, temp_folder] : cases) {
    FakeSystem system;
    system.local_app_data = value;
    EXPECT_EQ(run_launch_sequence(system), 0u);
    EXPECT_EQ(system.engine_temp_folder, temp_folder) << to_utf8_lossy(value);
  }
}

TEST(LaunchSequence, EngineRunGetsTheArgumentsWithTheirPlacesInTheCommandLine) {
  FakeSystem system;
  system.line = u"\"C:\\My Setup\\setup.exe\" /S  \"a b\"\t/D=\"x\\\" y";
  EXPECT_EQ(run_launch_sequence(system), 0u);
  ASSERT_TRUE(system.engine_context);
  EXPECT_EQ(system.engine_context->launcher_arguments, (std::vector<OsString>{u"/S", u"a b", u"/D=x\\", u"y"}));
  EXPECT_EQ(system.engine_context->launcher_command_line, system.line);
  EXPECT_EQ(system.engine_context->launcher_argument_ranges,
            (std::vector<UnitRange>{{24, 26}, {28, 33}, {34, 41}, {42, 43}}));
}

TEST(LaunchSequence, EngineRunIsToldWhetherTheRunIsSilent) {
  // It watches a silent run's engine for prompts nobody can answer.
  for (const auto& [line, silent] : std::vector<std::pair<OsString, bool>>{
           {u"setup.exe /VERYSILENT /DIR=x", true},
           {u"setup.exe /dir=x /s", true},
           {u"setup.exe /DIR=x", false},
           {u"setup.exe -VERYSILENT", false},
           {u"setup.exe /Silent /?", true},
           {u"setup.exe /?", false},
       }) {
    FakeSystem system;
    system.line = line;
    EXPECT_EQ(run_launch_sequence(system), 0u);
    ASSERT_TRUE(system.engine_context);
    EXPECT_EQ(system.engine_context->silent_mode, silent) << to_utf8_lossy(line);
  }
}

TEST(LaunchSequence, StartInstantIsTheOneClockReadingBeforeTheLock) {
  FakeSystem system;
  EXPECT_EQ(run_launch_sequence(system), 0u);
  EXPECT_EQ(system.clock_reads_before_lock, 1);
  // The only other reading is the last stage record's.
  EXPECT_EQ(system.clock_reads, 2);
  ASSERT_TRUE(system.engine_context);
  // The stage records count their milliseconds from this instant.
  EXPECT_EQ(system.engine_context->start_instant.nanoseconds, 1000u);
}

// The slice flag is the presence of the engine-name resource (103), not of
// the slice (104) itself.
struct SliceFlagCase {
  const char* label;
  bool name_resource, slice_resource, slice_flag;
  std::u16string engine_file;
};

class SliceFlagTest : public testing::TestWithParam<SliceFlagCase> {};

TEST_P(SliceFlagTest, FollowsTheEngineNameResource) {
  FakeSystem system;
  if (!GetParam().name_resource) system.engine_name.reset();
  if (!GetParam().slice_resource) system.slice.reset();
  EXPECT_EQ(run_launch_sequence(system), 0u);
  ASSERT_TRUE(system.engine_context);
  EXPECT_EQ(system.engine_context->slice_flag, GetParam().slice_flag);
  EXPECT_TRUE(system.engine_context->engine_path.ends_with(GetParam().engine_file));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliceFlagTest,
    testing::Values(
        SliceFlagCase{"NameAndSlice", true, true, true, u"\\VelmoOffice-1.2.7-win-x86_64-parvik.exe"},
        SliceFlagCase{"NameWithoutSlice", true, false, true, u"\\VelmoOffice-1.2.7-win-x86_64-parvik.exe"},
        SliceFlagCase{"SliceWithoutName", false, true, false, u"\\setup.exe"},
        SliceFlagCase{"Neither", false, false, false, u"\\setup.exe"}),
    [](const testing::TestParamInfo<SliceFlagCase>& info) { return std::string(info.param.label); });

// The stage log ends with how the run ended, also when the launcher failed:
// the same text the box shows, which a silent run never shows.
TEST(LaunchSequence, LastStageRecordSaysHowTheRunEnded) {
  struct Case {
    const char16_t* line;
    Result<EngineOutcome> engine_result;
    std::uint32_t exit_code;
    std::string record;
  };
  const std::string start = "{\"stage\":\"run-ended\",\"elapsed_ms\":0,\"native\":true,";
  const Case cases[] = {
      {u"setup.exe /VERYSILENT", EngineOutcome{1638, 1, DecidedByMarker{"更高版本"}}, 1638,
       start + "\"exit_code\":1638,\"engine_exit_code\":1,\"decided_by\":\"marker\",\"marker\":\"更高版本\"}"},
      {u"setup.exe /VERYSILENT", Error::os(5), 1625,
       start + "\"exit_code\":1625,\"decided_by\":\"launcher-error\",\"error\":\"Access denied. (os error 5)\"}"},
      {u"setup.exe", Error::message(ErrorKind::other, "Missing installer filename"), 1603,
       start + "\"exit_code\":1603,\"decided_by\":\"launcher-error\",\"error\":\"Missing installer filename\"}"},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.line = c.line;
    system.engine_result = c.engine_result;
    EXPECT_EQ(run_launch_sequence(system), c.exit_code);
    ASSERT_EQ(system.stage_records.size(), 1u);
    EXPECT_EQ(system.stage_records[0], c.record);
    EXPECT_NE(system.appended.at(0).find(" code=" + std::to_string(c.exit_code) + " "), std::string::npos);
  }
}

TEST(LaunchSequence, SilentRunKeepsEverythingButTheBox) {
  FakeSystem system;
  system.line = u"setup.exe /VERYSILENT";
  system.engine_result = Error::os(112);
  EXPECT_EQ(run_launch_sequence(system), 112u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "stage-record", "remove", "sweep", "release-run",
                                 "release-lock"}));
}

}  // namespace
}  // namespace velmo
