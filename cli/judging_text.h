// Report helpers that read the judging runs' own records: the near-miss line of
// the test report and the same-gate / split-gate decision of a whole-track run.
#pragma once

#include <string>
#include <vector>

#include "timing/run_order.h"
#include "cli/judging_records.h"

namespace qx {

// "最接近达标：… 差在 {reason} · gap {:.3}", with the sequence counts for a
// near miss of the sequence kind.
std::string miss_reason_text(const NearMiss& miss);
// The Chinese text of a near-miss reason code; the code itself when unknown.
std::string miss_reason_label(const std::string& code);

// Split (separate start and finish) when there are two or more enabled
// non-middle gates and the first of them is not a "both" gate.
bool is_split_track(const std::vector<GateBrief>& gates);

}  // namespace qx
