#include "records/records.h"

namespace velmo {

uint128 elapsed_milliseconds(MonotonicInstant start, MonotonicInstant now) {
  if (now.nanoseconds <= start.nanoseconds) return 0;
  const uint128 elapsed = static_cast<uint128>(now.nanoseconds - start.nanoseconds);
  const uint128 seconds = elapsed / 1'000'000'000;
  const uint128 subsecond_nanos = elapsed % 1'000'000'000;
  return seconds * 1000 + subsecond_nanos / 1'000'000;
}

std::string format_stage_record(std::string_view stage, uint128 elapsed_ms) {
  std::string record = "{\"stage\":\"";
  record.append(stage);
  record.append("\",\"elapsed_ms\":");
  record.append(to_decimal(elapsed_ms));
  record.append(",\"native\":true}");
  return record;
}

std::string format_result_line(uint128 run_timestamp, std::uint32_t exit_code,
                               OsStringView engine_log_path) {
  return to_decimal(run_timestamp) + " code=" +
         std::to_string(static_cast<std::int32_t>(exit_code)) +
         " log=" + to_utf8_lossy(engine_log_path);
}

}  // namespace velmo
