#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// What decided a run's exit code, for the record that ends its stage log.

struct DecidedByEngineExitCode {
  friend bool operator==(const DecidedByEngineExitCode&, const DecidedByEngineExitCode&) = default;
};  // the engine's exit code alone
struct DecidedByMarker {
  std::string_view marker;  // the log text that decided, as the classification knows it
  friend bool operator==(const DecidedByMarker&, const DecidedByMarker&) = default;
};
// An error box under /SUPPRESSMSGBOXES took its default answer, which the
// engine reported as the user's cancel.
struct DecidedBySuppressedCancel {
  friend bool operator==(const DecidedBySuppressedCancel&, const DecidedBySuppressedCancel&) = default;
};
// The launcher cancelled the engine's prompt for the disk holding `slice`,
// or ended the engine's processes when the prompt stayed.
struct DecidedByDiskPrompt {
  std::string slice;
  bool processes_ended = false;
  friend bool operator==(const DecidedByDiskPrompt&, const DecidedByDiskPrompt&) = default;
};
struct DecidedByHelp {
  friend bool operator==(const DecidedByHelp&, const DecidedByHelp&) = default;
};  // the caller asked the engine for its help text
// The launcher's own failure, in the words its box shows.
struct DecidedByLauncherError {
  std::string text;
  friend bool operator==(const DecidedByLauncherError&, const DecidedByLauncherError&) = default;
};

using RunCause = std::variant<DecidedByEngineExitCode, DecidedByMarker, DecidedBySuppressedCancel,
                              DecidedByDiskPrompt, DecidedByHelp, DecidedByLauncherError>;

// The launcher's exit code for an engine run, the engine's own exit code
// when the engine ran, and why.
struct EngineOutcome {
  std::uint32_t exit_code = 0;
  std::optional<std::uint32_t> engine_exit_code;
  RunCause cause;
  friend bool operator==(const EngineOutcome&, const EngineOutcome&) = default;
};

}  // namespace velmo
