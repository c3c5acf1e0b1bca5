#include "payload/stale_runs.h"

#include <algorithm>
#include <limits>

#include "common/decimal.h"
#include "common/file_time.h"
#include "common/link_rules.h"

namespace velmo {
namespace {

// Plain decimal as to_decimal writes it: digits only, no leading zero
// unless the number is 0. At most `max_digits`, so the value never wraps.
std::optional<uint128> parse_plain_decimal(OsStringView text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  if (text.size() > 1 && text.front() == u'0') return std::nullopt;
  uint128 value = 0;
  for (const char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(unit - u'0');
  }
  return value;
}

}  // namespace

std::optional<RunFolderName> parse_run_folder_name(OsStringView name) {
  const std::size_t dash = name.find(u'-');
  if (dash == OsStringView::npos) return std::nullopt;
  // 10 digits hold every 32-bit id; 22 every timestamp of a 64-bit FILETIME.
  const std::optional<uint128> process_id = parse_plain_decimal(name.substr(0, dash), 10);
  const std::optional<uint128> timestamp = parse_plain_decimal(name.substr(dash + 1), 22);
  if (!process_id || !timestamp) return std::nullopt;
  if (*process_id == 0 || *process_id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (*timestamp % 100 != 0) return std::nullopt;
  const uint128 file_time = *timestamp / 100 + kUnixEpochAsFileTime;
  if (file_time > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return RunFolderName{static_cast<std::uint32_t>(*process_id), static_cast<std::uint64_t>(file_time)};
}

bool is_stale_run(const RunFolderName& run, const ProcessSighting& process) {
  switch (process.state) {
    case ProcessSighting::State::none:
    case ProcessSighting::State::ended:
      return true;
    case ProcessSighting::State::running:
      return process.creation_file_time > run.run_file_time;
    case ProcessSighting::State::unknown:
      return false;
  }
  return false;
}

std::string format_processes_left(const std::vector<ProcessIdentity>& processes) {
  std::string note;
  for (const ProcessIdentity& process : processes) {
    note += std::to_string(process.id) + " " + std::to_string(process.creation_file_time) + "\n";
  }
  return note;
}

std::vector<ProcessIdentity> parse_processes_left(std::string_view note) {
  std::vector<ProcessIdentity> processes;
  for (std::size_t end = note.find('\n'); end != std::string_view::npos; end = note.find('\n')) {
    const std::string_view line = note.substr(0, end);
    note.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const OsString id = to_os_string(line.substr(0, space));
    const OsString time = to_os_string(line.substr(space + 1));
    const std::optional<uint128> process_id = parse_plain_decimal(id, 10);
    const std::optional<uint128> creation = parse_plain_decimal(time, 20);
    if (!process_id || !creation || *process_id > std::numeric_limits<std::uint32_t>::max() ||
        *creation > std::numeric_limits<std::uint64_t>::max()) {
      continue;
    }
    processes.push_back({static_cast<std::uint32_t>(*process_id), static_cast<std::uint64_t>(*creation)});
  }
  return processes;
}

bool still_runs(const ProcessIdentity& left, const ProcessSighting& process) {
  switch (process.state) {
    case ProcessSighting::State::none:
    case ProcessSighting::State::ended:
      return false;
    case ProcessSighting::State::running:
      return process.creation_file_time == left.creation_file_time;
    case ProcessSighting::State::unknown:
      return true;
  }
  return true;
}

bool may_sweep_folder_owned_by(std::span<const std::uint8_t> owner, bool elevated) {
  if (!elevated) return true;
  return std::equal(owner.begin(), owner.end(), kAdministratorsSid.begin(), kAdministratorsSid.end());
}

}  // namespace velmo
