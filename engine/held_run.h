#pragma once

#include <string_view>

#include "common/run_context.h"
#include "common/run_handles.h"
#include "common/run_report.h"
#include "engine/run.h"

namespace velmo {

// The run as the Windows side holds it: the context it is lent, what it
// holds open from the creation of its folders, and its report as the engine
// run goes; once the engine is done, the steps after it (engine/run.h).
class HeldRun final : public RunSteps {
 public:
  explicit HeldRun(const RunContext& context);

  const RunContext& context;
  RunHandles handles;
  RunReport report;

  // A stage record of the present moment, into the held logs folder.
  void record_stage(std::string_view stage) const;

  void record_results_line(std::string_view line) override;
  void record_run_ended(std::string_view record) override;
  void remove_staged_payload() override;
  void sweep_stale_runs() override;
  void release() override;
};

}  // namespace velmo
