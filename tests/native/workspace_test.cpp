#include <gtest/gtest.h>

#include "launcher/workspace.h"

#include <tuple>
#include <vector>

#include "engine/start/paths.h"
#include "launcher/engine_name.h"

namespace velmo {
namespace {

// 2024-06-10 06:13:20.1234567 UTC as FILETIME.
constexpr std::uint64_t kFileTime = kUnixEpochAsFileTime + 17180000001234567ULL;
constexpr std::string_view kShippedName = "VelmoOffice-1.2.7-win-x86_64-parvik.exe";

WorkspaceInputs inputs_with(std::optional<OsString> local_app_data,
                            std::optional<std::string_view> name = kShippedName) {
  WorkspaceInputs inputs;
  inputs.local_app_data = std::move(local_app_data);
  inputs.system_time = kFileTime;
  inputs.process_id = 4242;
  inputs.engine_name_resource = name;
  inputs.slice_flag = name.has_value();
  inputs.launcher_arguments = {u"/VERYSILENT"};
  inputs.launcher_command_line = u"setup.exe /VERYSILENT";
  inputs.launcher_argument_ranges = {{10, 21}};
  return inputs;
}

TEST(Workspace, NamesEveryPathOfTheRun) {
  Result<Workspace> workspace = prepare_workspace(inputs_with(u"C:\\Users\\u\\AppData\\Local"));
  ASSERT_TRUE(workspace);
  const RunContext& c = workspace->context;
  const OsString product = u"C:\\Users\\u\\AppData\\Local\\VelmoOffice";
  EXPECT_EQ(to_decimal(workspace->run_timestamp), "1718000000123456700");
  EXPECT_EQ(c.logs_folder, product + u"\\logs");
  EXPECT_EQ(c.run_folder, product + u"\\work/setup-launcher\\4242-1718000000123456700");
  EXPECT_EQ(c.engine_temp_folder, c.run_folder + u"\\temp");
  EXPECT_EQ(c.startup_stage_log_path, product + u"\\logs\\setup-startup-4242-1718000000123456700.jsonl");
  EXPECT_EQ(c.engine_log_path, product + u"\\logs\\setup-4242-1718000000123456700.log");
  EXPECT_EQ(c.engine_path, c.run_folder + u"\\VelmoOffice-1.2.7-win-x86_64-parvik.exe");
  EXPECT_EQ(c.slice_path, c.run_folder + u"\\VelmoOffice-1.2.7-win-x86_64-parvik-1.bin");
  EXPECT_TRUE(c.slice_flag);
  EXPECT_EQ(c.launcher_arguments, std::vector<OsString>{u"/VERYSILENT"});
  EXPECT_EQ(c.launcher_command_line, u"setup.exe /VERYSILENT");
  EXPECT_EQ(c.launcher_argument_ranges, (std::vector<UnitRange>{{10, 21}}));
}

TEST(Workspace, TrailingSeparatorIsNotDoubled) {
  Result<Workspace> workspace = prepare_workspace(inputs_with(u"C:\\Local\\"));
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->context.logs_folder, u"C:\\Local\\VelmoOffice\\logs");
}

TEST(Workspace, WithoutEngineNameResourceUsesSetupExeAndNoSlice) {
  Result<Workspace> workspace = prepare_workspace(inputs_with(u"C:\\L", std::nullopt));
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(workspace->context.engine_path.ends_with(u"\\setup.exe"));
  EXPECT_TRUE(workspace->context.slice_path.ends_with(u"\\setup-1.bin"));
  EXPECT_FALSE(workspace->context.slice_flag);
}

struct FailureCase {
  WorkspaceInputs inputs;
  std::string message;
};

class WorkspaceFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(WorkspaceFailureTest, FailsWithItsMessage) {
  Result<Workspace> workspace = prepare_workspace(GetParam().inputs);
  ASSERT_FALSE(workspace);
  EXPECT_FALSE(workspace.error().has_os_code());
  EXPECT_EQ(workspace.error().text(), GetParam().message);
}

WorkspaceInputs before_1970() {
  WorkspaceInputs inputs = inputs_with(u"C:\\L");
  inputs.system_time = kUnixEpochAsFileTime - 1;
  return inputs;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceFailureTest,
    testing::Values(
        FailureCase{inputs_with(std::nullopt), "无法定位本地应用数据目录"},
        FailureCase{inputs_with(u""), "无法定位本地应用数据目录"},
        FailureCase{before_1970(), "second time provided was later than self"},
        FailureCase{inputs_with(u"C:\\L", "ab\xFF.exe"), "invalid utf-8 sequence of 1 bytes from index 2"},
        FailureCase{inputs_with(u"C:\\L", "setup\xE5\xAE"), "incomplete utf-8 byte sequence from index 5"},
        FailureCase{inputs_with(u"C:\\L", "SETUP.EXE"), "Invalid installer engine name"},
        FailureCase{inputs_with(u"C:\\L", "sub/setup.exe"), "Invalid installer engine name"}));

TEST(Workspace, NoLocalAppDataIsReportedBeforeABadClock) {
  WorkspaceInputs inputs = before_1970();
  inputs.local_app_data.reset();
  EXPECT_EQ(prepare_workspace(inputs).error().text(), "无法定位本地应用数据目录");
}

struct NameCase {
  std::string_view name;
  std::optional<EngineNameFault> fault;
  std::string_view slice;
};

class EngineNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EngineNameTest, ValidatesAndDerivesTheSliceName) {
  EXPECT_EQ(engine_name_fault(GetParam().name), GetParam().fault) << GetParam().name;
  EXPECT_EQ(is_valid_engine_name(GetParam().name), !GetParam().fault) << GetParam().name;
  if (!GetParam().fault) EXPECT_EQ(slice_name(GetParam().name), GetParam().slice);
}

const std::string kLongestStem(kLongestEngineNameUnits - 4, 'n');
const std::string kLongest = kLongestStem + ".exe", kLongestSlice = kLongestStem + "-1.bin";
const std::string kTooLong = "n" + kLongest;
// Three bytes of UTF-8 a character, one UTF-16 unit: the budget counts units.
const std::string kLongestChinese = [] {
  std::string name;
  for (std::size_t i = 0; i < kLongestEngineNameUnits - 4; ++i) name += "安";
  return name + ".exe";
}();
const std::string kTooLongChinese = "安" + kLongestChinese;

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineNameTest,
    testing::Values(
        NameCase{"VelmoOffice-1.2.7-win-x86_64-parvik.exe", std::nullopt, "VelmoOffice-1.2.7-win-x86_64-parvik-1.bin"},
        NameCase{"setup.exe", std::nullopt, "setup-1.bin"}, NameCase{"a.exe.exe", std::nullopt, "a-1.bin"},
        NameCase{".exe", std::nullopt, "-1.bin"}, NameCase{"My Setup (x64).exe", std::nullopt, "My Setup (x64)-1.bin"},
        NameCase{"安装程序.exe", std::nullopt, "安装程序-1.bin"},
        NameCase{"console.exe", std::nullopt, "console-1.bin"}, NameCase{"com10.exe", std::nullopt, "com10-1.bin"},
        NameCase{"lpt.exe", std::nullopt, "lpt-1.bin"}, NameCase{"x.con.exe", std::nullopt, "x.con-1.bin"},
        NameCase{kLongest, std::nullopt, kLongestSlice},
        NameCase{"SETUP.EXE", EngineNameFault::not_exe, ""}, NameCase{"setup.exe\n", EngineNameFault::not_exe, ""},
        NameCase{"", EngineNameFault::not_exe, ""}, NameCase{"exe", EngineNameFault::not_exe, ""},
        NameCase{"setup.ex", EngineNameFault::not_exe, ""}, NameCase{"setup.exe.", EngineNameFault::not_exe, ""},
        NameCase{"setup.exe ", EngineNameFault::not_exe, ""},
        NameCase{"sub/setup.exe", EngineNameFault::separator, ""}, NameCase{"C:setup.exe", EngineNameFault::separator, ""},
        NameCase{"..\\setup.exe", EngineNameFault::separator, ""},
        NameCase{"tar?wick.exe", EngineNameFault::reserved_character, ""},
        NameCase{"tar\"wick.exe", EngineNameFault::reserved_character, ""},
        NameCase{"tar|wick.exe", EngineNameFault::reserved_character, ""},
        NameCase{"<tar>*.exe", EngineNameFault::reserved_character, ""},
        NameCase{"tab\t.exe", EngineNameFault::control_character, ""},
        NameCase{std::string_view("nul\0.exe", 8), EngineNameFault::control_character, ""},
        NameCase{"con.exe", EngineNameFault::device_name, ""}, NameCase{"CON.EXE.exe", EngineNameFault::device_name, ""},
        NameCase{"Aux.setup.exe", EngineNameFault::device_name, ""}, NameCase{"nul .exe", EngineNameFault::device_name, ""},
        NameCase{"prn.exe", EngineNameFault::device_name, ""}, NameCase{"COM0.exe", EngineNameFault::device_name, ""},
        NameCase{"lpt9.exe", EngineNameFault::device_name, ""},
        NameCase{"COM\xC2\xB9.exe", EngineNameFault::device_name, ""},
        NameCase{kTooLong, EngineNameFault::too_long, ""}, NameCase{kTooLongChinese, EngineNameFault::too_long, ""}));

TEST(EngineName, CountsUtf16UnitsNotBytes) {
  EXPECT_EQ(engine_name_fault(kLongestChinese), std::nullopt);
  EXPECT_EQ(slice_name(kLongestChinese), kLongestChinese.substr(0, kLongestChinese.size() - 4) + "-1.bin");
}

// The longest name leaves the engine room to start below a LOCALAPPDATA of
// the budget whatever the run id; a unit more of either does not.
TEST(EngineName, TheLongestStartsBelowALocalAppDataOfTheBudget) {
  for (const auto& [local_units, name, starts] :
       std::vector<std::tuple<std::size_t, std::string, bool>>{{kLocalAppDataBudgetUnits, kLongest, true},
                                                               {kLocalAppDataBudgetUnits + 1, kLongest, false},
                                                               {kLocalAppDataBudgetUnits, kTooLong, false}}) {
    WorkspaceInputs inputs = inputs_with(u"C:\\" + OsString(local_units - 3, u'u'));
    inputs.process_id = 4294967295u;
    inputs.system_time = kUnixEpochAsFileTime + 99999999999999999ULL;  // 19 digits of nanoseconds
    Result<Workspace> workspace = prepare_workspace(inputs);
    ASSERT_TRUE(workspace);
    const RunContext& c = workspace->context;
    const std::optional<EngineStartPaths> paths =
        engine_start_paths({c.engine_temp_folder, c.logs_folder, c.run_folder}, to_os_string(name), u"x.log");
    ASSERT_TRUE(paths);
    EXPECT_EQ(engine_can_start_from(*paths, to_os_string(name)), starts) << local_units << " " << name.size();
  }
}

TEST(RunId, HasNoLeadingZerosAndEndsInHundreds) {
  EXPECT_EQ(make_run_id(4242, *unix_nanoseconds(kFileTime)), "4242-1718000000123456700");
  EXPECT_EQ(make_run_id(7, *unix_nanoseconds(kUnixEpochAsFileTime)), "7-0");
  EXPECT_EQ(to_decimal(*unix_nanoseconds(~0ULL)), "1833029933770955161500");
  EXPECT_FALSE(unix_nanoseconds(0).has_value());
}

}  // namespace
}  // namespace velmo
