#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/launch_sequence.h"
#include "resources/resource_ids.h"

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
  std::optional<OsString> system_folder_text = u"C:\\Windows\\system32";
  std::optional<OsString> wow64_folder_text = u"C:\\Windows\\SysWOW64";
  std::uint64_t file_time = kUnixEpochAsFileTime + 10;
  // Resources 103 and 104 of the fake module; no others.
  std::optional<std::string> engine_name = "VelmoOffice-1.2.7-win-x86_64-parvik.exe";
  std::optional<std::string> slice = "idskb32\x1a";
  Result<std::uint32_t> engine_result = 0u;
  std::vector<std::string> calls;
  std::vector<std::string> appended;
  std::string box_text, box_caption;
  OsString engine_temp_folder;
  OsString swept_run_folder;
  std::optional<RunContext> engine_context;  // as the engine run got it
  int clock_reads = 0;
  int clock_reads_before_lock = -1;

  OsString command_line() override { return line; }
  MonotonicInstant monotonic_now() override { return {1000u + 7u * static_cast<unsigned>(clock_reads++)}; }
  Result<LockAcquisition> acquire_instance_lock() override {
    calls.push_back("lock");
    clock_reads_before_lock = clock_reads;
    return lock;
  }
  void release_instance_lock() override { calls.push_back("release"); }
  std::optional<OsString> environment_variable(OsStringView) override { return local_app_data; }
  Result<OsString> full_path(OsStringView path) override { return u"D:\\cwd\\" + OsString(path); }
  std::optional<OsString> system_folder() override { return system_folder_text; }
  std::optional<OsString> wow64_system_folder() override { return wow64_folder_text; }
  bool same_file_name(OsStringView a, OsStringView b) override {
    auto fold = [](char16_t u) { return u >= u'a' && u <= u'z' ? char16_t(u - 32) : u; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
  }
  std::uint64_t system_time() override { return file_time; }
  std::uint32_t process_id() override { return 9; }
  Result<ResourceView> load_resource(std::uint16_t id) override {
    const std::optional<std::string>* data =
        id == IDR_ENGINE_NAME ? &engine_name : id == IDR_ENGINE_SLICE ? &slice : nullptr;
    if (data == nullptr || !*data) return Error::os(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return ResourceView{reinterpret_cast<const std::byte*>((*data)->data()),
                        static_cast<std::uint32_t>((*data)->size())};
  }
  Result<std::uint32_t> run_engine(RunContext& context) override {
    calls.push_back("engine");
    engine_context = context;
    engine_temp_folder = context.engine_temp_folder;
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
  // A folder ending in a backslash before its closing quote: the engine's
  // reading, which the launcher shares, ends the quotes there.
  for (const char16_t* line : {u"setup.exe /s", u"setup.exe /DIR=\"C:\\Program Files\\My Product\\\" /VERYSILENT"}) {
    FakeSystem system;
    system.line = line;
    system.lock = LockAcquisition::held_elsewhere;
    EXPECT_EQ(run_launch_sequence(system), 1618u);
    EXPECT_EQ(system.calls, (Calls{"lock"})) << to_utf8_lossy(line);
  }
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

// The 32-bit engine sees the 32-bit system folder wherever it names the
// system folder; the run's folders go where both see the same thing.
TEST(LaunchSequence, ProductFolderInsideTheSystemFolderMovesToThe32BitOne) {
  const OsString profile = u"\\config\\systemprofile\\AppData\\Local";
  struct Case {
    OsString local_app_data;
    std::optional<OsString> system_folder;
    std::optional<OsString> wow64_folder;
    OsString product_folder;
  };
  const Case cases[] = {
      {u"C:\\WINDOWS\\System32" + profile, u"C:\\Windows\\system32", u"C:\\Windows\\SysWOW64",
       u"C:\\Windows\\SysWOW64" + profile + u"\\VelmoOffice"},
      // Made absolute first: the current directory is the system folder.
      {u"config\\systemprofile", u"D:\\cwd", u"C:\\Windows\\SysWOW64",
       u"C:\\Windows\\SysWOW64\\config\\systemprofile\\VelmoOffice"},
      {u"C:\\WINDOWS\\System32" + profile, u"C:\\Windows\\system32", std::nullopt,
       u"C:\\WINDOWS\\System32" + profile + u"\\VelmoOffice"},
      {u"C:\\WINDOWS\\System32" + profile, std::nullopt, u"C:\\Windows\\SysWOW64",
       u"C:\\WINDOWS\\System32" + profile + u"\\VelmoOffice"},
      {u"C:\\Windows\\System32x" + profile, u"C:\\Windows\\system32", u"C:\\Windows\\SysWOW64",
       u"C:\\Windows\\System32x" + profile + u"\\VelmoOffice"}};
  for (const Case& c : cases) {
    FakeSystem system;
    system.local_app_data = c.local_app_data;
    system.system_folder_text = c.system_folder;
    system.wow64_folder_text = c.wow64_folder;
    EXPECT_EQ(run_launch_sequence(system), 0u);
    ASSERT_TRUE(system.engine_context);
    const std::string value = to_utf8_lossy(c.local_app_data);
    EXPECT_EQ(system.engine_context->engine_temp_folder,
              c.product_folder + u"\\work/setup-launcher\\9-1000\\temp") << value;
    EXPECT_EQ(system.engine_context->run_folder, c.product_folder + u"\\work/setup-launcher\\9-1000") << value;
    EXPECT_EQ(system.engine_context->startup_stage_log_path,
              c.product_folder + u"\\logs\\setup-startup-9-1000.jsonl") << value;
    ASSERT_EQ(system.appended.size(), 1u);
    EXPECT_EQ(system.appended[0], to_utf8_lossy(c.product_folder) +
                                      "\\logs\\setup-results.log|1000 code=0 log=D:\\My Logs\\a.log") << value;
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

TEST(LaunchSequence, StartInstantIsTheOneClockReadingBeforeTheLock) {
  FakeSystem system;
  EXPECT_EQ(run_launch_sequence(system), 0u);
  EXPECT_EQ(system.clock_reads, 1);
  EXPECT_EQ(system.clock_reads_before_lock, 1);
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

TEST(LaunchSequence, SilentRunKeepsEverythingButTheBox) {
  FakeSystem system;
  system.line = u"setup.exe /VERYSILENT";
  system.engine_result = Error::os(112);
  EXPECT_EQ(run_launch_sequence(system), 112u);
  EXPECT_EQ(system.calls, (Calls{"lock", "engine", "results-line", "remove", "sweep", "release"}));
}

}  // namespace
}  // namespace velmo
