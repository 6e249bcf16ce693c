// The sequence rule, a further way into a pass beside the instant rule:
// approach frames, then crossing frames, within a window, start an approach
// that a close rule ends. It runs inside the gate update on frames with signal
// only, and changes only the gate it is given.
#pragma once

#include "core/gate_runtime.h"

namespace qx {

void sequence_window_reset(GateRuntime& gate);
// Runs the sequence rule on an idle gate; true when it started an approach.
bool sequence_rule(GateRuntime& gate, const JudgedFrame& f);
// The close rule of an approach the sequence rule started; true when it ends now.
bool sequence_close(const GateRuntime& gate, const JudgedFrame& f);
SequenceWindowReport sequence_window_report(const GateRuntime& gate, double t);

}  // namespace qx
