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
