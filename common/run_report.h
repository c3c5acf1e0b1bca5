#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/os_string.h"
#include "common/result.h"
#include "common/run_outcome.h"

namespace velmo {

// A file the run wrote into its run folder, and how many of its bytes.
struct StagedFileReport {
  OsString name;
  std::uint64_t bytes_written = 0;
  friend bool operator==(const StagedFileReport&, const StagedFileReport&) = default;
};

// Whether the engine was let run, and how.
enum class EngineStart {
  not_started,        // the run ended before, or the start failed or was refused
  started_in_job,     // in a job of its own: every process of it is waited for
  started_untracked,  // without a job, which could not be made: the program started alone is waited for
};

// What one run did and how it ended, whatever step it ended at, on success
// and on failure alike. The records are written from it.
struct RunReport {
  std::vector<OsString> folders_made;    // new folders, as the run context names them, parents first
  std::vector<StagedFileReport> staged;  // in the run folder, in the order they were written
  EngineStart engine_start = EngineStart::not_started;
  std::vector<AnsweredBox> answered_boxes;  // a silent run's, in the order answered
  OsString engine_log_path;                 // the engine log the results line names
  // The launcher error of the step that failed; then the launch sequence
  // decides the outcome (launcher/failure.h).
  std::optional<Error> failure;
  EngineOutcome outcome;  // the launcher's exit code, the engine's, and what decided
  friend bool operator==(const RunReport&, const RunReport&) = default;
};

}  // namespace velmo
