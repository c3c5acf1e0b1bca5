#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/monotonic.h"
#include "common/os_string.h"
#include "common/run_report.h"

namespace velmo {

inline constexpr std::string_view kStageStorageReady = "storage-ready";
inline constexpr std::string_view kStageEngineWritten = "engine-written";
inline constexpr std::string_view kStageEngineProcessCreated = "engine-process-created";
inline constexpr std::string_view kStageRunEnded = "run-ended";
inline constexpr std::string_view kStageBoxAnswered = "box-answered";
inline constexpr std::u16string_view kResultsLogName = u"setup-results.log";

// Whole milliseconds from `start` to `now`, remainder dropped; 0 when the
// clock reads earlier than the start.
uint128 elapsed_milliseconds(MonotonicInstant start, MonotonicInstant now);

// {"stage":"NAME","elapsed_ms":N,"native":true} (no line feed).
std::string format_stage_record(std::string_view stage, uint128 elapsed_ms);

// The stage log's last record: how the run ended, from its report.
// {"stage":"run-ended","elapsed_ms":N,"native":true,"exit_code":C,
//  "engine_exit_code":E (only when the engine ran),"decided_by":"CAUSE"}
// with, by cause, "marker", "slice", "error", or "title" and "text" as last
// members. Valid UTF-8 JSON whatever those texts hold (a slice name is read
// from the engine log, a box's texts from its windows): bytes that are not
// UTF-8 become U+FFFD, and the characters that break lines are written as
// \uXXXX escapes.
std::string format_run_ended_record(uint128 elapsed_ms, const RunReport& report);

// A window of the engine's that the launcher answered in a silent run:
// {"stage":"box-answered","elapsed_ms":N,"native":true,"title":"T",
//  "text":"X","answer":"A"}
std::string format_box_answered_record(uint128 elapsed_ms, const AnsweredBox& box);

// "TIMESTAMP code=CODE log=PATH" (no line feed); the code is written as a
// signed 32-bit number, the path as text with U+FFFD for unpaired surrogates
// and for every character that breaks lines (the C0 and C1 controls, DEL,
// U+2028, U+2029): the line stays one line.
std::string format_result_line(uint128 run_timestamp, std::uint32_t exit_code,
                               OsStringView engine_log_path);

}  // namespace velmo
