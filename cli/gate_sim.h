// The parameters one gate judges with: its own 26 over the track's common
// values. `show` and `params` report them; `set` reads a gate's old value here.
#pragma once

#include "track/track_file.h"

namespace qx {

inline SimParams gate_sim(const Track& track, const Gate& gate) {
  SimParams s = track.sim;
  static_cast<GateParams&>(s) = gate.sim;
  return s;
}

}  // namespace qx
