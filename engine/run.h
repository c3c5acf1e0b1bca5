#pragma once

#include <memory>
#include <string_view>

#include "common/run_report.h"

namespace velmo {

// What a run does once its engine is done, as the system carries it out:
// Windows for the launcher, a recording stand-in in tests. Only the run's
// states below call it, each step once and in its order.
class RunSteps {
 public:
  virtual ~RunSteps() = default;
  // The results line, appended to the results log in the held logs folder.
  virtual void record_results_line(std::string_view line) = 0;
  // The stage log's last record.
  virtual void record_run_ended(std::string_view record) = 0;
  // Removes what the run staged and made in the run folder, and lets go of
  // the run's own engine logs (engine/start/logs.h, payload/staging.h).
  virtual void remove_staged_payload() = 0;
  // Removes what runs that are over left in the work folder (payload/staging.h).
  virtual void sweep_stale_runs() = 0;
  // Lets go of every folder the run still holds, children before parents.
  virtual void release() = 0;
};

class RecordedRun;
class RemovedRun;

// A run as the engine run hands it back: its report, and what it still
// holds. What is left to do after the engine is a method of each state, and
// each state is what the step before it returns, so that the steps come
// only in their order: the records, written while the logs folder is held;
// the removal of what the run staged; the sweep, while the work folder is
// still held; the release of every folder, before the single-instance lock
// is let go of. A state destroyed before its release lets go of what it
// holds all the same.
class EngineRun {
 public:
  EngineRun(RunReport report, std::unique_ptr<RunSteps> steps);
  const RunReport& report() const { return report_; }
  // The results line, then the stage log's last record.
  RecordedRun record(std::string_view results_line, std::string_view run_ended_record) &&;

 private:
  RunReport report_;
  std::unique_ptr<RunSteps> steps_;
};

class RecordedRun {
 public:
  RemovedRun remove_staged_payload() &&;

 private:
  friend class EngineRun;
  explicit RecordedRun(std::unique_ptr<RunSteps> steps) : steps_(std::move(steps)) {}
  std::unique_ptr<RunSteps> steps_;
};

class RemovedRun {
 public:
  void sweep_stale_runs();
  void release() &&;

 private:
  friend class RecordedRun;
  explicit RemovedRun(std::unique_ptr<RunSteps> steps) : steps_(std::move(steps)) {}
  std::unique_ptr<RunSteps> steps_;
};

}  // namespace velmo
