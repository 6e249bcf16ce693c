// The gate order check and the lap-timer presses of a whole-track run: which
// passes fit the course and which of them start, split or finish a lap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timing/lap_timer.h"
#include "track/track_file.h"

namespace qx {

struct GateBrief {
  std::string id, label;
  GateKind kind = GateKind::middle;
  bool enabled = true;
};

struct OrderProgress {
  size_t next = 0;
  bool inLap = false;
};

struct OrderVerdict {
  bool accepted = false;
  std::string reason;  // empty when accepted
};

OrderVerdict check_gate_order(const std::vector<GateBrief>& gates, GateOrder order, bool timing_gate_priority,
                              OrderProgress& progress, const std::string& gate_id);

enum class TimingRole { start, finish, both };
enum class CrossingOutcome { started, lap_start, lap, finished, ignored };
const char* timing_role_word(TimingRole r);
const char* crossing_outcome_word(CrossingOutcome o);

struct CrossingRecord {
  std::string gateId, gate;
  double time = 0;  // ms
  TimingRole role = TimingRole::both;
  CrossingOutcome outcome = CrossingOutcome::started;
};

struct LapRecord {
  size_t index = 0;
  double lapMs = 0;
  double finishAtMs = 0;
};

struct RejectedPass {
  std::string gateId, gate, reason;
  double time = 0;
};

struct LaneTiming {
  std::vector<CrossingRecord> crossings;
  std::vector<LapRecord> laps;
  std::vector<RejectedPass> rejected;
};

inline constexpr size_t kMaxRejected = 200;

// The role of `gate` among the timing gates, or nothing when it does not press.
std::optional<TimingRole> timing_role(const std::vector<GateBrief>& gates, bool split, size_t gate_index);

// Presses the lane's timer for an accepted pass of gates[gate_index] at time t
// (ms); records the crossing and any lap in `lane_timing`.
void press_lap_timer(LapTimer& timer, bool split_decision, uint32_t target, const std::vector<GateBrief>& gates,
                     size_t gate_index, uint32_t lane, double t, LaneTiming& lane_timing);

}  // namespace qx
