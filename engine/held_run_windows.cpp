#include "engine/held_run.h"

#include "common/path.h"
#include "common/phase_marks.h"
#include "engine/start/logs.h"
#include "payload/staging.h"
#include "records/append_line.h"
#include "records/records.h"

namespace velmo {

HeldRun::HeldRun(const RunContext& context) : context(context) { report.engine_log_path = context.engine_log_path; }

void HeldRun::record_stage(std::string_view stage) const {
  velmo::record_stage(handles, context.startup_stage_log_path, context.start_instant, stage);
}

void HeldRun::record_results_line(std::string_view line) {
  const PhaseMark mark("results-line-written");
  append_line(handles, join_path(context.logs_folder, kResultsLogName), line);
}

void HeldRun::record_run_ended(std::string_view record) {
  const PhaseMark mark("run-ended-recorded");
  append_line(handles, context.startup_stage_log_path, record);
}

// The engine logs are let go of after the removal, as the run's last files
// in the logs folder.
void HeldRun::remove_staged_payload() {
  const PhaseMark mark("payload-removed");
  velmo::remove_staged_payload(context, handles);
  release_engine_logs(context, handles);
}

void HeldRun::sweep_stale_runs() {
  const PhaseMark mark("stale-runs-swept");
  velmo::sweep_stale_runs(context, handles);
}

void HeldRun::release() {
  const PhaseMark mark("run-released");
  handles.release();
}

}  // namespace velmo
