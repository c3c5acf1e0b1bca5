#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/link_rules.h"
#include "launcher/workspace.h"
#include "payload/stale_runs.h"

namespace velmo {
namespace {

struct NameCase {
  const char16_t* name;
  std::optional<RunFolderName> parsed;
};

// 1718000000123456700 ns since 1970, in FILETIME units.
constexpr std::uint64_t kExampleFileTime = 17180000001234567ULL + kUnixEpochAsFileTime;

class RunFolderNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(RunFolderNameTest, ParsesOnlyWhatARunNamesItsFolder) {
  EXPECT_EQ(parse_run_folder_name(GetParam().name), GetParam().parsed) << to_utf8_lossy(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFolderNameTest,
    testing::Values(
        NameCase{u"4242-1718000000123456700", RunFolderName{4242, kExampleFileTime}},
        NameCase{u"4294967295-0", RunFolderName{4294967295u, kUnixEpochAsFileTime}},
        NameCase{u"1-100", RunFolderName{1, kUnixEpochAsFileTime + 1}},
        // The last FILETIME there is: 22 digits.
        NameCase{u"8-1833029933770955161500", RunFolderName{8, 18446744073709551615ULL}},
        NameCase{u"8-1833029933770955161600", std::nullopt},        // one FILETIME unit past it
        NameCase{u"8-99999999999999999999900", std::nullopt},       // 23 digits
        NameCase{u"4294967296-1718000000123456700", std::nullopt},  // past 32 bits
        NameCase{u"42949672950-100", std::nullopt},                 // 11 digits
        NameCase{u"0-1718000000123456700", std::nullopt},           // no launcher has id 0
        NameCase{u"04242-1718000000123456700", std::nullopt},       // leading zeros, never made
        NameCase{u"4242-01718000000123456700", std::nullopt},
        NameCase{u"4242-1718000000123456701", std::nullopt},        // not a whole 100 ns
        NameCase{u"4242-1718000000123456750", std::nullopt},
        NameCase{u"+4242-1718000000123456700", std::nullopt},
        NameCase{u"4242-+1718000000123456700", std::nullopt},
        NameCase{u"-4242-1718000000123456700", std::nullopt},
        NameCase{u" 4242-1718000000123456700", std::nullopt},
        NameCase{u"4242-1718000000123456700 ", std::nullopt},
        NameCase{u"4242-1718000000123456700.old", std::nullopt},
        NameCase{u"x4242-1718000000123456700", std::nullopt},
        NameCase{u"4242-1718000000123456700-5", std::nullopt},
        NameCase{u"4242_1718000000123456700", std::nullopt},
        NameCase{u"4242-", std::nullopt},
        NameCase{u"-1718000000123456700", std::nullopt},
        NameCase{u"-", std::nullopt},
        NameCase{u"", std::nullopt},
        NameCase{u"\uff14\uff12-100", std::nullopt},  // full-width digits
        NameCase{u"setup-launcher", std::nullopt}));

TEST(RunFolderName, ReadsBackEveryRunIdAWorkspaceMakes) {
  WorkspaceInputs inputs;
  inputs.local_app_data = u"C:\\L";
  for (const std::uint64_t file_time : {kUnixEpochAsFileTime, kExampleFileTime, kUnixEpochAsFileTime + 1,
                                        std::uint64_t{18446744073709551615ULL}}) {
    for (const std::uint32_t process_id : {1u, 4242u, 4294967295u}) {
      inputs.system_time = file_time;
      inputs.process_id = process_id;
      Result<Workspace> workspace = prepare_workspace(inputs);
      ASSERT_TRUE(workspace);
      const OsString& folder = workspace->context.run_folder;
      const OsString name = folder.substr(folder.rfind(u'\\') + 1);
      EXPECT_EQ(parse_run_folder_name(name), (RunFolderName{process_id, file_time})) << to_utf8_lossy(name);
    }
  }
}

struct StaleCase {
  const char* what;
  ProcessSighting process;
  bool stale;
};

class StaleRunTest : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleRunTest, LeavesWhatMayBeALiveRun) {
  const RunFolderName run{4242, kExampleFileTime};
  EXPECT_EQ(is_stale_run(run, GetParam().process), GetParam().stale) << GetParam().what;
}

using State = ProcessSighting::State;
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleRunTest,
    testing::Values(StaleCase{"no such process", {State::none, 0}, true},
                    StaleCase{"ended, its object still held", {State::ended, kExampleFileTime - 1}, true},
                    StaleCase{"id used again a moment later", {State::running, kExampleFileTime + 1}, true},
                    StaleCase{"created at the timestamp", {State::running, kExampleFileTime}, false},
                    StaleCase{"created before: the launcher itself", {State::running, kExampleFileTime - 1}, false},
                    StaleCase{"created long before", {State::running, 0}, false},
                    StaleCase{"cannot tell", {State::unknown, 0}, false},
                    StaleCase{"cannot tell, whatever the time", {State::unknown, kExampleFileTime + 1}, false}));

TEST(SweptFolderOwner, AnElevatedRunSweepsOnlyWhatElevatedRunsMade) {
  const std::vector<std::uint8_t> administrators(kAdministratorsSid.begin(), kAdministratorsSid.end());
  const std::vector<std::uint8_t> system(kLocalSystemSid.begin(), kLocalSystemSid.end());
  // S-1-5-21-1-2-3-1000, a user's.
  const std::vector<std::uint8_t> user = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                                          2, 0, 0, 0, 3, 0, 0, 0, 0xE8, 3, 0, 0};
  std::vector<std::uint8_t> longer = administrators;  // S-1-5-32-544-1
  longer[1] = 3;
  longer.insert(longer.end(), {1, 0, 0, 0});
  const std::vector<std::uint8_t> cut(administrators.begin(), administrators.end() - 1);
  struct Case {
    const char* owner;
    std::vector<std::uint8_t> sid;
    bool elevated_sweeps;
  };
  const Case cases[] = {{"Administrators", administrators, true}, {"SYSTEM", system, false},
                        {"a user", user, false},                  {"S-1-5-32-544-1", longer, false},
                        {"cut short", cut, false},                {"none", {}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(may_sweep_folder_owned_by(c.sid, true), c.elevated_sweeps) << c.owner;
    EXPECT_TRUE(may_sweep_folder_owned_by(c.sid, false)) << c.owner << ", without elevation";
  }
}

TEST(ProcessesLeft, ReadsBackTheNoteItWrites) {
  const std::vector<ProcessIdentity> left = {{4242, kExampleFileTime}, {4294967295u, 18446744073709551615ull}, {7, 0}};
  const std::string note = format_processes_left(left);
  EXPECT_EQ(note.substr(0, note.find('\n') + 1), "4242 " + std::to_string(kExampleFileTime) + "\n");
  EXPECT_EQ(parse_processes_left(note), left);
}

TEST(ProcessesLeft, PassesOverLinesThatAreNoProcess) {
  // A note cut short (a full disk) keeps its whole lines.
  EXPECT_EQ(parse_processes_left("12 100\n13 2"), (std::vector<ProcessIdentity>{{12, 100}}));
  EXPECT_EQ(parse_processes_left("x 1\n012 5\n-1 5\n12\n4294967296 1\n12 18446744073709551616\n 1 2\n1  2\n14 9\n"),
            (std::vector<ProcessIdentity>{{14, 9}}));
  EXPECT_TRUE(parse_processes_left("").empty());
}

TEST(ProcessesLeft, AProcessStillRunsOnlyAsItself) {
  const ProcessIdentity left{4242, kExampleFileTime};
  EXPECT_FALSE(still_runs(left, {State::none, 0}));
  EXPECT_FALSE(still_runs(left, {State::ended, kExampleFileTime}));
  EXPECT_TRUE(still_runs(left, {State::running, kExampleFileTime}));
  // The id of a later process.
  EXPECT_FALSE(still_runs(left, {State::running, kExampleFileTime + 1}));
  EXPECT_TRUE(still_runs(left, {State::unknown, 0}));
}

}  // namespace
}  // namespace velmo
