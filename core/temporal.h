// The two further ways into a pass beside the instant rule: the sequence rule
// (approach frames, then crossing frames, within a window) and the temporal
// fallback (a cross peak between a before-dominated past and an after-dominated
// future in the recent history). Both run inside the gate update on frames with
// signal only.
#pragma once

#include <optional>

#include "core/gate_runtime.h"

namespace qx {

// The frame being judged, as the rules see it.
struct JudgedFrame {
  double t;
  double before, cross, after, lead;
};

void sequence_window_reset(GateRuntime& gate);
// Runs the sequence rule on an idle gate; true when it started an approach.
bool sequence_rule(GateRuntime& gate, const JudgedFrame& f);
// The close rule of an approach the sequence rule started; true when it ends now.
bool sequence_close(const GateRuntime& gate, const JudgedFrame& f);
SequenceWindowReport sequence_window_report(const GateRuntime& gate, double t);

void history_update(GateRuntime& gate, const JudgedFrame& f);
// The peak of a temporal pass found in the history, if any.
std::optional<PeakFrame> temporal_fallback(const GateRuntime& gate);

}  // namespace qx
