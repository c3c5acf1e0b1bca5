#include <gtest/gtest.h>

#include "records/records.h"

namespace velmo {
namespace {

struct ElapsedCase {
  std::uint64_t start_ns;
  std::uint64_t now_ns;
  std::string milliseconds;
};

class ElapsedTest : public testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTest, TruncatesToWholeMilliseconds) {
  const auto& c = GetParam();
  EXPECT_EQ(to_decimal(elapsed_milliseconds({c.start_ns}, {c.now_ns})), c.milliseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElapsedTest,
    testing::Values(ElapsedCase{5, 5, "0"}, ElapsedCase{1000, 1000 + 999'999, "0"},
                    ElapsedCase{0, 1'999'900, "1"}, ElapsedCase{0, 1'000'000, "1"},
                    ElapsedCase{10'000'000, 5, "0"},  // clock reads earlier than the start
                    ElapsedCase{0, 18'446'744'073'709'551'615ULL, "18446744073709"},
                    ElapsedCase{1, 3'000'000'001ULL, "3000"}));

TEST(StageRecord, IsCompactJson) {
  EXPECT_EQ(format_stage_record(kStageStorageReady, 18), R"({"stage":"storage-ready","elapsed_ms":18,"native":true})");
  EXPECT_EQ(format_stage_record(kStageEngineProcessCreated, 0),
            R"({"stage":"engine-process-created","elapsed_ms":0,"native":true})");
}

TEST(ResultLine, CarriesTimestampCodeAndPathAsText) {
  EXPECT_EQ(format_result_line(1718000000123456700ULL, 0,
                               u"C:\\Users\\user\\AppData\\Local\\VelmoOffice\\logs\\setup-4242-1718000000123456700.log"),
            "1718000000123456700 code=0 log=C:\\Users\\user\\AppData\\Local\\VelmoOffice\\logs\\setup-4242-1718000000123456700.log");
  EXPECT_EQ(format_result_line(100, 3010, u"D:\\My Logs\\a=b.log"), "100 code=3010 log=D:\\My Logs\\a=b.log");
  EXPECT_EQ(format_result_line(100, 1603, OsString{u'x', 0xD800}), "100 code=1603 log=x\xEF\xBF\xBD");
  EXPECT_EQ(format_result_line(100, 0xFFFFFFFF, u""), "100 code=-1 log=");
}

}  // namespace
}  // namespace velmo
