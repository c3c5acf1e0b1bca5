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
// A box of the engine's that the launcher's answers did not close: still
// there after its answer, or shown again after three (`repeated`), or with
// no default answer; the launcher ended the engine's processes.
struct DecidedByBox {
  std::string title;
  std::string text;
  bool repeated = false;
  friend bool operator==(const DecidedByBox&, const DecidedByBox&) = default;
};
// The engine exited as cancelled (2 or 5) after the launcher had answered a
// box of its with the default: nobody cancelled.
struct DecidedByAnsweredBoxCancel {
  friend bool operator==(const DecidedByAnsweredBoxCancel&, const DecidedByAnsweredBoxCancel&) = default;
};
// The program the launcher started ended while the engine's second stage
// still ran: its code is not the engine's answer.
struct DecidedByFirstStageEnded {
  friend bool operator==(const DecidedByFirstStageEnded&, const DecidedByFirstStageEnded&) = default;
};
// A success code from an engine whose log has its header but not the end
// of a successful installation: it was cut short.
struct DecidedByCutShort {
  friend bool operator==(const DecidedByCutShort&, const DecidedByCutShort&) = default;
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
                              DecidedByDiskPrompt, DecidedByHelp, DecidedByLauncherError, DecidedByBox,
                              DecidedByAnsweredBoxCancel, DecidedByFirstStageEnded, DecidedByCutShort>;

// A window of the engine's that the launcher answered in a silent run, as
// the stage log records it.
struct AnsweredBox {
  std::string title;
  std::string text;
  std::string answer;  // the button's text
  friend bool operator==(const AnsweredBox&, const AnsweredBox&) = default;
};

// The launcher's exit code for an engine run, the engine's own exit code
// when the engine ran, and why.
struct EngineOutcome {
  std::uint32_t exit_code = 0;
  std::optional<std::uint32_t> engine_exit_code;
  RunCause cause;
  friend bool operator==(const EngineOutcome&, const EngineOutcome&) = default;
};

}  // namespace velmo
