#include "records/records.h"

namespace velmo {
namespace {

// A JSON string: quotes, backslashes and control bytes escaped; other
// bytes, UTF-8 included, as they are.
std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (byte < 0x20) {
      quoted.append("\\u00");
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 0xF]);
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

struct CauseMembers {
  std::string_view name;
  std::string_view detail_member;  // empty when the cause has no detail
  std::string_view detail;
};

CauseMembers cause_members(const RunCause& cause) {
  struct Visitor {
    CauseMembers operator()(const DecidedByEngineExitCode&) const { return {"engine-exit-code", {}, {}}; }
    CauseMembers operator()(const DecidedByMarker& m) const { return {"marker", "marker", m.marker}; }
    CauseMembers operator()(const DecidedBySuppressedCancel&) const { return {"suppressed-box-cancel", {}, {}}; }
    CauseMembers operator()(const DecidedByDiskPrompt& d) const {
      return {d.processes_ended ? "disk-prompt-ended" : "disk-prompt-cancelled", "slice", d.slice};
    }
    CauseMembers operator()(const DecidedByHelp&) const { return {"help-requested", {}, {}}; }
    CauseMembers operator()(const DecidedByLauncherError& e) const { return {"launcher-error", "error", e.text}; }
  };
  return std::visit(Visitor{}, cause);
}

}  // namespace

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

std::string format_run_ended_record(uint128 elapsed_ms, const EngineOutcome& outcome) {
  std::string record = format_stage_record(kStageRunEnded, elapsed_ms);
  record.pop_back();  // the closing brace; the record goes on
  record.append(",\"exit_code\":");
  record.append(std::to_string(outcome.exit_code));
  if (outcome.engine_exit_code) {
    record.append(",\"engine_exit_code\":");
    record.append(std::to_string(*outcome.engine_exit_code));
  }
  const CauseMembers cause = cause_members(outcome.cause);
  record.append(",\"decided_by\":");
  record.append(json_string(cause.name));
  if (!cause.detail_member.empty()) {
    record.append(",");
    record.append(json_string(cause.detail_member));
    record.append(":");
    record.append(json_string(cause.detail));
  }
  record.push_back('}');
  return record;
}

std::string format_result_line(uint128 run_timestamp, std::uint32_t exit_code,
                               OsStringView engine_log_path) {
  return to_decimal(run_timestamp) + " code=" +
         std::to_string(static_cast<std::int32_t>(exit_code)) +
         " log=" + to_utf8_lossy(engine_log_path);
}

}  // namespace velmo
