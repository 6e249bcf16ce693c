// The temporal fallback, a further way into a pass beside the instant rule: a
// cross peak between a before-dominated past and an after-dominated future in
// the gate's recent history. It runs inside the gate update on frames with
// signal only.
#pragma once

#include <optional>

#include "core/gate_runtime.h"

namespace qx {

void history_update(GateRuntime& gate, const JudgedFrame& f);
// The peak of a temporal pass found in the history, if any.
std::optional<PeakFrame> temporal_fallback(const GateRuntime& gate);

}  // namespace qx
