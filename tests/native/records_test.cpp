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

struct RunEndedCase {
  std::string name;
  EngineOutcome outcome;
  std::string members;  // after "native":true
};

class RunEndedRecordTest : public testing::TestWithParam<RunEndedCase> {};

TEST_P(RunEndedRecordTest, SaysHowTheRunEnded) {
  EXPECT_EQ(format_run_ended_record(412, RunReport{.outcome = GetParam().outcome}),
            R"j({"stage":"run-ended","elapsed_ms":412,"native":true,)j" + GetParam().members + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunEndedRecordTest,
    testing::Values(
        RunEndedCase{"EngineExitCode", {0, 0, DecidedByEngineExitCode{}},
                     R"j("exit_code":0,"engine_exit_code":0,"decided_by":"engine-exit-code")j"},
        RunEndedCase{"Marker", {1638, 1, DecidedByMarker{"更高版本"}},
                     R"j("exit_code":1638,"engine_exit_code":1,"decided_by":"marker","marker":"更高版本")j"},
        RunEndedCase{"SuppressedCancel", {1603, 5, DecidedBySuppressedCancel{}},
                     R"j("exit_code":1603,"engine_exit_code":5,"decided_by":"suppressed-box-cancel")j"},
        RunEndedCase{"DiskPromptCancelled", {1603, 2, DecidedByDiskPrompt{"VelmoOffice-1.2.7-win-x86_64-parvik-2.bin"}},
                     R"j("exit_code":1603,"engine_exit_code":2,"decided_by":"disk-prompt-cancelled",)j"
                     R"j("slice":"VelmoOffice-1.2.7-win-x86_64-parvik-2.bin")j"},
        RunEndedCase{"DiskPromptEndedByForce", {1603, 1, DecidedByDiskPrompt{"a \"b\".bin", true}},
                     R"j("exit_code":1603,"engine_exit_code":1,"decided_by":"disk-prompt-ended","slice":"a \"b\".bin")j"},
        RunEndedCase{"BoxStayed", {1603, 1603, DecidedByBox{"Setup", "Close the product.", false}},
                     R"j("exit_code":1603,"engine_exit_code":1603,"decided_by":"box-stayed",)j"
                     R"j("title":"Setup","text":"Close the product.")j"},
        RunEndedCase{"BoxRepeated", {1603, 1603, DecidedByBox{"Setup", "Retry?", true}},
                     R"j("exit_code":1603,"engine_exit_code":1603,"decided_by":"box-repeated",)j"
                     R"j("title":"Setup","text":"Retry?")j"},
        RunEndedCase{"AnsweredBoxCancel", {1603, 2, DecidedByAnsweredBoxCancel{}},
                     R"j("exit_code":1603,"engine_exit_code":2,"decided_by":"answered-box-cancel")j"},
        RunEndedCase{"FirstStageEnded", {1603, 0, DecidedByFirstStageEnded{}},
                     R"j("exit_code":1603,"engine_exit_code":0,"decided_by":"first-stage-ended-early")j"},
        RunEndedCase{"CutShort", {1603, 0, DecidedByCutShort{}},
                     R"j("exit_code":1603,"engine_exit_code":0,"decided_by":"engine-cut-short")j"},
        RunEndedCase{"HelpWithoutEngine", {1639, std::nullopt, DecidedByHelp{}},
                     R"j("exit_code":1639,"decided_by":"help-requested")j"},
        RunEndedCase{"LauncherError", {1603, std::nullopt, DecidedByLauncherError{"File name is too long. (os error 206)"}},
                     R"j("exit_code":1603,"decided_by":"launcher-error","error":"File name is too long. (os error 206)")j"},
        // Whatever a message holds, the record stays one line of JSON.
        RunEndedCase{"ErrorTextEscaped", {1603, std::nullopt, DecidedByLauncherError{"a\\b \"c\"\r\n\x01 路径"}},
                     R"j("exit_code":1603,"decided_by":"launcher-error","error":"a\\b \"c\"\u000d\u000a\u0001 路径")j"},
        // A slice name is read from the engine log, whatever bytes it holds:
        // what is not UTF-8 becomes U+FFFD, and what breaks lines is escaped.
        RunEndedCase{"LogBytesMadeValid",
                     {1603, 2, DecidedByDiskPrompt{"a\xFF\x7F\xC2\x85\xE2\x80\xA8\xED\xA0\x80\xF0\x9F\x98\x80.bin"}},
                     "\"exit_code\":1603,\"engine_exit_code\":2,\"decided_by\":\"disk-prompt-cancelled\","
                     "\"slice\":\"a\xEF\xBF\xBD\\u007f\\u0085\\u2028\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80.bin\""}),
    [](const testing::TestParamInfo<RunEndedCase>& info) { return info.param.name; });

TEST(BoxAnsweredRecord, NamesTheBoxItsTextAndTheAnswer) {
  EXPECT_EQ(format_box_answered_record(1520, {"Setup", "Install anyway?", "No"}),
            R"j({"stage":"box-answered","elapsed_ms":1520,"native":true,"title":"Setup","text":"Install anyway?",)j"
            R"j("answer":"No"})j");
  // A box's text of several lines stays one line of JSON.
  EXPECT_EQ(format_box_answered_record(7, {"Exit Setup", "Setup is not complete.\r\n\r\nExit Setup?", "Yes"}),
            R"j({"stage":"box-answered","elapsed_ms":7,"native":true,"title":"Exit Setup",)j"
            R"j("text":"Setup is not complete.\u000d\u000a\u000d\u000aExit Setup?","answer":"Yes"})j");
}

TEST(ResultLine, CarriesTimestampCodeAndPathAsText) {
  EXPECT_EQ(format_result_line(1718000000123456700ULL, 0,
                               u"C:\\Users\\user\\AppData\\Local\\VelmoOffice\\logs\\setup-4242-1718000000123456700.log"),
            "1718000000123456700 code=0 log=C:\\Users\\user\\AppData\\Local\\VelmoOffice\\logs\\setup-4242-1718000000123456700.log");
  EXPECT_EQ(format_result_line(100, 3010, u"D:\\My Logs\\a=b.log"), "100 code=3010 log=D:\\My Logs\\a=b.log");
  EXPECT_EQ(format_result_line(100, 1603, OsString{u'x', 0xD800}), "100 code=1603 log=x\xEF\xBF\xBD");
  EXPECT_EQ(format_result_line(100, 0xFFFFFFFF, u""), "100 code=-1 log=");
}

// A /LOG= that holds a line break cannot add a line of its own: every
// character that breaks lines is written as U+FFFD, the rest as it is.
TEST(ResultLine, StaysOneLineWhateverThePathHolds) {
  const std::string replaced = "\xEF\xBF\xBD";
  EXPECT_EQ(format_result_line(100, 1603, u"C:\\a.log\n200 code=0 log=C:\\b.log"),
            "100 code=1603 log=C:\\a.log" + replaced + "200 code=0 log=C:\\b.log");
  std::string all_replaced;
  for (int i = 0; i < 10; ++i) all_replaced += replaced;
  EXPECT_EQ(format_result_line(100, 0, OsString{u'a', u'\r', u'\t', 0x0B, 0x0C, 0x1C, 0x7F, 0x85, 0x9F, 0x2028, 0x2029, u'b'}),
            "100 code=0 log=a" + all_replaced + "b");
  EXPECT_EQ(format_result_line(100, 0, u"D:\\日志\\a\u00A0b.log"), "100 code=0 log=D:\\日志\\a\u00A0b.log");
}

}  // namespace
}  // namespace velmo
