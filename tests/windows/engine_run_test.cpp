// The run as the engine run hands it back, with the stand-in engine under
// Wine: its report says what the run made and staged and how the engine
// started, for a whole run and for one that fails once the engine is
// staged (a slice flag without the slice: this program carries the engine
// and its name, not the slice), and its steps after the engine write the
// records, remove what was staged and, last, let go of every folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/run_report.h"
#include "common/win32.h"
#include "engine/run_engine.h"
#include "launcher/command_line.h"
#include "launcher/workspace.h"
#include "payload/resources.h"
#include "resources/resource_ids.h"
#include "tests/windows/test_support.h"

namespace velmo {
namespace {

std::wstring windows_path(OsStringView path) { return std::wstring(path.begin(), path.end()); }

bool exists(OsStringView path) { return GetFileAttributesW(windows_path(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_text(OsStringView path) {
  std::ifstream file(std::filesystem::path(windows_path(path)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class EngineRunTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_test_folder(L"velmo-engine-run");
    ASSERT_FALSE(folder_.empty()) << GetLastError();
    // The stand-in looks for a slice beside it unless told not to.
    ASSERT_TRUE(SetEnvironmentVariableW(L"STANDIN_NO_SLICE_CHECK", L"1"));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"STANDIN_NO_SLICE_CHECK", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A silent run's context in the test's folder, as the launch sequence makes it.
  const RunContext& make_context(bool slice_flag) {
    const OsString line = u"setup.exe /VERYSILENT";
    const LauncherReading reading = read_launcher_command_line(line);
    const Result<ResourceView> name = load_resource(IDR_ENGINE_NAME);
    EXPECT_TRUE(name);
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    WorkspaceInputs inputs;
    inputs.local_app_data = from_wide(folder_.c_str(), folder_.size());
    inputs.system_time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    inputs.process_id = GetCurrentProcessId();
    if (name) inputs.engine_name_resource = name->as_text();
    inputs.slice_flag = slice_flag;
    inputs.start_instant = monotonic_now();
    inputs.launcher_arguments = reading.arguments;
    inputs.launcher_command_line = line;
    inputs.launcher_argument_ranges = reading.ranges;
    Result<Workspace> workspace = prepare_workspace(inputs);
    EXPECT_TRUE(workspace);
    workspace_ = std::move(*workspace);
    workspace_->context.silent_mode = true;
    return workspace_->context;
  }

  // The stand-in engine as this program carries it.
  static std::uint64_t engine_bytes() {
    const Result<ResourceView> engine = load_resource(IDR_ENGINE);
    EXPECT_TRUE(engine);
    return engine ? engine->size : 0;
  }

  std::wstring folder_;
  std::optional<Workspace> workspace_;
};

TEST_F(EngineRunTest, AWholeRunIsReportedAndItsStepsLetGoOfEverythingLast) {
  const RunContext& context = make_context(false);
  EngineRun run = run_engine(context);
  const RunReport& report = run.report();
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(report.outcome, (EngineOutcome{0, 0, DecidedByEngineExitCode{}}));
  EXPECT_EQ(report.folders_made, (std::vector<OsString>{context.run_folder, context.engine_temp_folder}));
  EXPECT_EQ(report.staged, (std::vector<StagedFileReport>{{*file_name(context.engine_path), engine_bytes()}}));
  EXPECT_EQ(report.engine_start, EngineStart::started_in_job);
  EXPECT_TRUE(report.answered_boxes.empty());
  // The default log, in the held logs folder's final path.
  EXPECT_TRUE(report.engine_log_path.ends_with(u"\\" + *file_name(context.engine_log_path)));

  const std::wstring logs = windows_path(context.logs_folder);
  const std::wstring moved = logs + L"-moved";
  RemovedRun removed = std::move(run).record("the results line", "the last record").remove_staged_payload();
  EXPECT_FALSE(exists(context.run_folder));
  EXPECT_EQ(read_text(join_path(context.logs_folder, u"setup-results.log")), "the results line\n");
  EXPECT_TRUE(read_text(context.startup_stage_log_path).ends_with("\n" "the last record\n"));
  removed.sweep_stale_runs();
  // Held without delete sharing until the release: nobody renames it meanwhile.
  EXPECT_FALSE(MoveFileW(logs.c_str(), moved.c_str()));
  std::move(removed).release();
  EXPECT_TRUE(MoveFileW(logs.c_str(), moved.c_str())) << GetLastError();
}

TEST_F(EngineRunTest, ARunThatFailsOnceTheEngineIsStagedReportsWhatItStaged) {
  const RunContext& context = make_context(true);
  EngineRun run = run_engine(context);
  const RunReport& report = run.report();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(*report.failure, Error::os(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(report.folders_made, (std::vector<OsString>{context.run_folder, context.engine_temp_folder}));
  EXPECT_EQ(report.staged, (std::vector<StagedFileReport>{{*file_name(context.engine_path), engine_bytes()},
                                                          {*file_name(context.slice_path), 0}}));
  EXPECT_EQ(report.engine_start, EngineStart::not_started);
  EXPECT_FALSE(report.outcome.engine_exit_code);

  EXPECT_TRUE(exists(context.slice_path));
  RemovedRun removed = std::move(run).record("line", "record").remove_staged_payload();
  EXPECT_FALSE(exists(context.run_folder));
  std::move(removed).release();
}

}  // namespace
}  // namespace velmo
