#include "records/records.h"

#include <utility>
#include <vector>

namespace velmo {
namespace {

// Characters that end a line, or show as a control, for some reader of the
// records: the C0 and C1 controls, DEL, and U+2028 and U+2029. No file name
// holds a C0 control; the others a name may hold.
bool breaks_lines(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

// A JSON string, valid UTF-8 whatever the bytes given: what is not UTF-8
// becomes U+FFFD, quotes and backslashes are escaped, and so is every
// character that breaks lines.
std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const OsString units = to_os_string(text);
  std::string quoted = "\"";
  std::size_t plain = 0;  // where the units not yet written begin
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit != u'"' && unit != u'\\' && !breaks_lines(unit)) continue;
    quoted.append(to_utf8_lossy(OsStringView(units).substr(plain, i - plain)));
    plain = i + 1;
    quoted.push_back('\\');
    if (breaks_lines(unit)) {
      quoted.push_back('u');
      for (int shift = 12; shift >= 0; shift -= 4) quoted.push_back(kHex[(unit >> shift) & 0xF]);
    } else {
      quoted.push_back(static_cast<char>(unit));
    }
  }
  quoted.append(to_utf8_lossy(OsStringView(units).substr(plain)));
  quoted.push_back('"');
  return quoted;
}

// What decided, and the members that say more of it, in their order.
struct CauseMembers {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> details;
};

CauseMembers cause_members(const RunCause& cause) {
  struct Visitor {
    CauseMembers operator()(const DecidedByEngineExitCode&) const { return {"engine-exit-code", {}}; }
    CauseMembers operator()(const DecidedByMarker& m) const { return {"marker", {{"marker", m.marker}}}; }
    CauseMembers operator()(const DecidedBySuppressedCancel&) const { return {"suppressed-box-cancel", {}}; }
    CauseMembers operator()(const DecidedByDiskPrompt& d) const {
      return {d.processes_ended ? "disk-prompt-ended" : "disk-prompt-cancelled", {{"slice", d.slice}}};
    }
    CauseMembers operator()(const DecidedByHelp&) const { return {"help-requested", {}}; }
    CauseMembers operator()(const DecidedByLauncherError& e) const { return {"launcher-error", {{"error", e.text}}}; }
    CauseMembers operator()(const DecidedByBox& b) const {
      return {b.repeated ? "box-repeated" : "box-stayed", {{"title", b.title}, {"text", b.text}}};
    }
    CauseMembers operator()(const DecidedByAnsweredBoxCancel&) const { return {"answered-box-cancel", {}}; }
    CauseMembers operator()(const DecidedByFirstStageEnded&) const { return {"first-stage-ended-early", {}}; }
    CauseMembers operator()(const DecidedByCutShort&) const { return {"engine-cut-short", {}}; }
  };
  return std::visit(Visitor{}, cause);
}

// ,"NAME":"VALUE" for each member.
void append_members(std::string& record, const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  for (const auto& [name, value] : members) {
    record.append(",");
    record.append(json_string(name));
    record.append(":");
    record.append(json_string(value));
  }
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

std::string format_run_ended_record(uint128 elapsed_ms, const RunReport& report) {
  const EngineOutcome& outcome = report.outcome;
  std::string record = format_stage_record(kStageRunEnded, elapsed_ms);
  record.pop_back();  // the closing brace; the record goes on
  record.append(",\"exit_code\":");
  record.append(std::to_string(outcome.exit_code));
  if (outcome.engine_exit_code) {
    record.append(",\"engine_exit_code\":");
    record.append(std::to_string(*outcome.engine_exit_code));
  }
  const CauseMembers cause = cause_members(outcome.cause);
  append_members(record, {{"decided_by", cause.name}});
  append_members(record, cause.details);
  record.push_back('}');
  return record;
}

std::string format_box_answered_record(uint128 elapsed_ms, const AnsweredBox& box) {
  std::string record = format_stage_record(kStageBoxAnswered, elapsed_ms);
  record.pop_back();  // the closing brace; the record goes on
  append_members(record, {{"title", box.title}, {"text", box.text}, {"answer", box.answer}});
  record.push_back('}');
  return record;
}

std::string format_result_line(uint128 run_timestamp, std::uint32_t exit_code,
                               OsStringView engine_log_path) {
  // A path given with a character that breaks lines is shown with U+FFFD in
  // its place, as an unpaired surrogate is, so that the line stays one line
  // and no text of the caller's can add another. Only the C0 controls are
  // barred from file names; a real path with one of the others shows so too.
  OsString path(engine_log_path);
  for (char16_t& unit : path) {
    if (breaks_lines(unit)) unit = 0xFFFD;
  }
  return to_decimal(run_timestamp) + " code=" + std::to_string(static_cast<std::int32_t>(exit_code)) +
         " log=" + to_utf8_lossy(path);
}

}  // namespace velmo
