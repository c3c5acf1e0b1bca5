#include <gtest/gtest.h>

#include "launcher/workspace.h"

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
  bool valid;
  std::string_view slice;
};

class EngineNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EngineNameTest, ValidatesAndDerivesTheSliceName) {
  EXPECT_EQ(is_valid_engine_name(GetParam().name), GetParam().valid) << GetParam().name;
  if (GetParam().valid) EXPECT_EQ(slice_name(GetParam().name), GetParam().slice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineNameTest,
    testing::Values(NameCase{"VelmoOffice-1.2.7-win-x86_64-parvik.exe", true, "VelmoOffice-1.2.7-win-x86_64-parvik-1.bin"},
                    NameCase{"setup.exe", true, "setup-1.bin"},
                    NameCase{"a.exe.exe", true, "a-1.bin"},
                    NameCase{".exe", true, "-1.bin"},
                    NameCase{"My Setup (x64).exe", true, "My Setup (x64)-1.bin"},
                    NameCase{"安装程序.exe", true, "安装程序-1.bin"},
                    NameCase{"tab\t.exe", true, "tab\t-1.bin"},
                    NameCase{"SETUP.EXE", false, ""}, NameCase{"setup.exe\n", false, ""},
                    NameCase{"sub/setup.exe", false, ""}, NameCase{"C:setup.exe", false, ""},
                    NameCase{"..\\setup.exe", false, ""}, NameCase{"", false, ""},
                    NameCase{"exe", false, ""}, NameCase{"setup.ex", false, ""}));

TEST(RunId, HasNoLeadingZerosAndEndsInHundreds) {
  EXPECT_EQ(make_run_id(4242, *unix_nanoseconds(kFileTime)), "4242-1718000000123456700");
  EXPECT_EQ(make_run_id(7, *unix_nanoseconds(kUnixEpochAsFileTime)), "7-0");
  EXPECT_EQ(to_decimal(*unix_nanoseconds(~0ULL)), "1833029933770955161500");
  EXPECT_FALSE(unix_nanoseconds(0).has_value());
}

}  // namespace
}  // namespace velmo
