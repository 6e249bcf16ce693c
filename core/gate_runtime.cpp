/*
 * Names detector states for the JSON text and counts a gate's templates; a value outside the enum
 * also reads as idle.
 */
#include "core/gate_runtime.h"

namespace qx {

const char* gate_state_word(GateState s) {
  switch (s) {
    case GateState::idle: return "idle";
    case GateState::approaching: return "approaching";
    case GateState::cooldown: return "cooldown";
  }
  return "idle";
}

uint32_t gate_template_count(const GateRuntime& g) {
  return static_cast<uint32_t>(g.templates.before.size() + g.templates.cross.size() + g.templates.after.size());
}

}  // namespace qx
