#include "engine/run.h"

#include <utility>

namespace velmo {

EngineRun::EngineRun(RunReport report, std::unique_ptr<RunSteps> steps)
    : report_(std::move(report)), steps_(std::move(steps)) {}

RecordedRun EngineRun::record(std::string_view results_line, std::string_view run_ended_record) && {
  steps_->record_results_line(results_line);
  steps_->record_run_ended(run_ended_record);
  return RecordedRun(std::move(steps_));
}

RemovedRun RecordedRun::remove_staged_payload() && {
  steps_->remove_staged_payload();
  return RemovedRun(std::move(steps_));
}

void RemovedRun::sweep_stale_runs() { steps_->sweep_stale_runs(); }

void RemovedRun::release() && {
  steps_->release();
  steps_.reset();
}

}  // namespace velmo
