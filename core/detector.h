// The gate detector: a state machine idle → approaching → cooldown per gate
// that decides, frame by frame and from scores already computed, whether and
// when the drone passed the gate. It changes only the gate it is given and
// leaves that frame's diagnostics in the gate's `frame`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/gate_runtime.h"
#include "core/score.h"

namespace qx {

enum class PassVia { instant, sequence, temporal };

const char* pass_via_word(PassVia v);

struct GatePass {
  uint32_t seq = 0;
  uint32_t lane = 0;
  std::string gateId, gateLabel, gateKind;
  double at = 0;
  double detectedAt = 0;
  double confidence = 0;
  double r2 = 0;
  uint32_t samples = 0;
  double before = -1, cross = -1, after = -1;
  PassVia via = PassVia::instant;
};

// Judges one gate from scores already computed (as score_gate gives them) with
// the gate's rival score. Returns the pass decided on this frame.
std::optional<GatePass> update_gate(GateRuntime& gate, const GateScores& scores, double t, double rival);

}  // namespace qx
