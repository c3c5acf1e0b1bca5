#include "engine/start/paths.h"

#include <gtest/gtest.h>

#include "engine/start/inherited_handles.h"

namespace velmo {
namespace {

constexpr char16_t kEngine[] = u"setup.exe";
constexpr char16_t kLog[] = u"setup-42-100.log";

HeldFinalPaths under(OsStringView product) {
  const OsString p(product);
  return {p + u"\\work\\temp", p + u"\\logs", p + u"\\work\\setup-launcher\\42-100"};
}

TEST(EngineStartPaths, AreTheHeldFoldersFinalPathsInPlainFormWithTheirFixedNames) {
  const std::optional<EngineStartPaths> paths =
      engine_start_paths(under(u"\\\\?\\C:\\Users\\u\\AppData\\Local\\VelmoOffice"), kEngine, kLog);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->run_folder, u"\\\\?\\C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\42-100");
  EXPECT_EQ(paths->working_folder, u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\42-100");
  EXPECT_EQ(paths->engine_path,
            u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work\\setup-launcher\\42-100\\setup.exe");
  EXPECT_EQ(paths->temp_folder, u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work\\temp");
  EXPECT_EQ(paths->default_log_path, u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\logs\\setup-42-100.log");
}

TEST(EngineStartPaths, StayExtendedWhereThePlainFormWouldNameAnotherFolder) {
  const std::optional<EngineStartPaths> paths =
      engine_start_paths(under(u"\\\\?\\C:\\u\\data.\\VelmoOffice"), kEngine, kLog);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->engine_path, u"\\\\?\\C:\\u\\data.\\VelmoOffice\\work\\setup-launcher\\42-100\\setup.exe");
  EXPECT_EQ(paths->default_log_path, u"\\\\?\\C:\\u\\data.\\VelmoOffice\\logs\\setup-42-100.log");
}

TEST(EngineStartPaths, OnANetworkShareArePlainNetworkPaths) {
  const std::optional<EngineStartPaths> paths =
      engine_start_paths(under(u"\\\\?\\UNC\\server\\share\\u\\VelmoOffice"), kEngine, kLog);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->temp_folder, u"\\\\server\\share\\u\\VelmoOffice\\work\\temp");
}

TEST(EngineStartPaths, NeedARootToHoldFrom) {
  HeldFinalPaths held = under(u"\\\\?\\C:\\VelmoOffice");
  held.run_folder = u"work\\setup-launcher\\42-100";
  EXPECT_EQ(engine_start_paths(held, kEngine, kLog), std::nullopt);
}

// A product folder whose paths come to `units` for the run folder.
EngineStartPaths paths_with_run_folder_of(std::size_t units) {
  EngineStartPaths paths;
  paths.working_folder = u"C:\\" + OsString(units - 3, u'p');
  paths.engine_path = paths.working_folder + u"\\" + OsString(kEngine);
  paths.temp_folder = paths.working_folder + u"\\temp";
  return paths;
}

TEST(EngineStartPaths, StartOnlyWhereTheEnginesSecondStageStaysUnder260Units) {
  const OsString long_name(39, u'n');  // the shipped name's length
  // TEMP\is-XXXXX.tmp\<name>: the run folder, 5 for \temp, 14, the name.
  struct Case {
    std::size_t run_folder;
    OsString engine_name;
    bool fits;
  };
  const Case cases[] = {
      {259 - 5 - 14 - 39, long_name, true},
      {260 - 5 - 14 - 39, long_name, false},
      // A short name: the helpers the second stage unpacks, _isetup\_setup64.tmp.
      {259 - 5 - 14 - 20, u"a.exe", true},
      {260 - 5 - 14 - 20, u"a.exe", false},
  };
  for (const Case& c : cases) {
    EngineStartPaths paths = paths_with_run_folder_of(c.run_folder);
    paths.engine_path = paths.working_folder + u"\\" + c.engine_name;
    EXPECT_EQ(engine_can_start_from(paths, c.engine_name), c.fits) << c.run_folder;
  }
  // The image path and the working folder have limits of their own.
  EngineStartPaths deep = paths_with_run_folder_of(100);
  deep.engine_path = OsString(260, u'e');
  EXPECT_FALSE(engine_can_start_from(deep, kEngine));
  deep = paths_with_run_folder_of(100);
  deep.working_folder = OsString(259, u'w');
  EXPECT_FALSE(engine_can_start_from(deep, kEngine));
}

struct InheritanceCase {
  const char* name;
  std::array<std::uintptr_t, 3> duplicates;
  std::vector<std::uintptr_t> list;
};

class InheritanceTest : public testing::TestWithParam<InheritanceCase> {};

TEST_P(InheritanceTest, InheritsTheStandardHandlesThatExistAndNothingElse) {
  const Inheritance plan = plan_inheritance(GetParam().duplicates);
  EXPECT_EQ(plan.list, GetParam().list);
  EXPECT_EQ(plan.inherit_handles, !GetParam().list.empty());
  EXPECT_EQ(plan.use_standard_handles, !GetParam().list.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InheritanceTest,
    testing::Values(InheritanceCase{"None", {0, 0, 0}, {}},
                    InheritanceCase{"All", {0x40, 0x44, 0x48}, {0x40, 0x44, 0x48}},
                    InheritanceCase{"OutputOnly", {0, 0x44, 0}, {0x44}},
                    InheritanceCase{"InputAndError", {0x40, 0, 0x48}, {0x40, 0x48}},
                    InheritanceCase{"OneHandleTwice", {0x40, 0x44, 0x44}, {0x40, 0x44}}),
    [](const testing::TestParamInfo<InheritanceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmo
