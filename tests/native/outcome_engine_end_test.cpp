#include "engine/outcome/engine_end.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

LogMarkerScan scanned(std::string_view log) {
  LogMarkerScan scan;
  scan.begin_file();
  scan.feed(log);
  scan.end_file(true);
  return scan;
}

struct EndCase {
  std::string name;
  EngineEnd end;
  std::string log;
  bool help;
  EngineOutcome expected;
};

class DecideRunOutcomeTest : public testing::TestWithParam<EndCase> {};

TEST_P(DecideRunOutcomeTest, Decides) {
  const EndCase& c = GetParam();
  EXPECT_EQ(decide_run_outcome(c.end, scanned(c.log), c.help), c.expected);
}

const std::string kDiskLine = "Asking user for new disk containing \"app-2.bin\".\r\n";
const DecidedByBox kStayed{"Setup", "Close the product.", false};

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideRunOutcomeTest,
    testing::Values(
        EndCase{"TheLogsDecide", {.exit_code = 1}, "restart-required", false,
                {3017, 1, DecidedByMarker{"restart-required"}}},
        // What the watch did fails the run whatever the engine's code and log.
        EndCase{"DiskPromptCancelled", {.exit_code = 0, .disk_prompt_cancelled = true}, kDiskLine, false,
                {1603, 0, DecidedByDiskPrompt{"app-2.bin", false}}},
        EndCase{"DiskPromptEnded", {.exit_code = 1603, .disk_prompt_cancelled = true, .ended_by = kStayed}, kDiskLine,
                false, {1603, 1603, DecidedByDiskPrompt{"app-2.bin", true}}},
        EndCase{"BoxStayed", {.exit_code = 0, .ended_by = kStayed}, "", false, {1603, 0, kStayed}},
        EndCase{"FirstStageEndedEarly", {.exit_code = 0, .first_stage_ended_early = true}, "", false,
                {1603, 0, DecidedByFirstStageEnded{}}},
        // A cancel after the launcher's default answer is nobody's; another code stays.
        EndCase{"CancelAfterAnAnsweredBox", {.exit_code = 2, .answered_box = true}, "", false,
                {1603, 2, DecidedByAnsweredBoxCancel{}}},
        EndCase{"MarkerAfterAnAnsweredBox", {.exit_code = 2, .answered_box = true}, "error 112", false,
                {112, 2, DecidedByMarker{"error 112"}}},
        EndCase{"CancelWithNoBoxAnswered", {.exit_code = 5}, "", false, {1602, 5, DecidedByEngineExitCode{}}},
        // The help text: nothing installed, whatever else happened.
        EndCase{"Help", {.exit_code = 0, .ended_by = kStayed}, "newer-installed-version", true,
                {1639, 0, DecidedByHelp{}}}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmo
