// What `qx-cli run` reports after its scan: per lane the laps, crossings, gate
// hits and order rejections, the summary table, the checks and the verdict, as
// text and as the JSON document side by side so the two stay alike.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/judging_run.h"
#include "timing/run_order.h"
#include "cli/judging_records.h"

namespace qx {

struct LaneResult {
  uint32_t lane = 1;
  LaneSummary summary;
  LaneTiming timing;
  std::vector<const LaneGateStats*> gates;  // into the run's stats
};

// What a finished run found and checked.
struct RunOutcome {
  uint32_t target = 3;
  bool split_decision = false;
  std::vector<GateBrief> briefs;  // the judged gates, track order
  size_t frames = 0;
  std::vector<LaneResult> lanes;
  bool marks_checked = false;  // "--marks"
  MarksVerdict marks = no_marks;
  double tolerance = 500;  // ms
  bool require_finish = false;
  std::vector<std::string> failures;  // the unmet checks; empty when the run passes
};

void print_run_report(std::ostream& out, const RunSetup& run, const RunOutcome& outcome,
                      const std::vector<LaneGateStats>& stats);
json::Value run_report_json(const RunSetup& run, const RunOutcome& outcome, const std::vector<LaneGateStats>& stats);

}  // namespace qx
