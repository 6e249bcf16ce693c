/*
 * Judges whether a gate pass fits the course, and turns passes of timing gates into lap marks. The
 * order check and the timer press share no state: check_gate_order moves the caller's
 * OrderProgress, while press_lap_timer writes to the LapTimer and the LaneTiming. Neither calls
 * the other, so a caller that wants order enforced must check first and press after an accepted
 * verdict. A press finds the gate's role, reads the lane's status from its marks, adds a mark and
 * then takes the outcome from the status after it.
 */
#include "timing/run_order.h"

#include <algorithm>

namespace qx {

const char* timing_role_word(TimingRole r) {
  switch (r) {
    case TimingRole::start: return "start";
    case TimingRole::finish: return "finish";
    case TimingRole::both: return "both";
  }
  return "both";
}

const char* crossing_outcome_word(CrossingOutcome o) {
  switch (o) {
    case CrossingOutcome::started: return "started";
    case CrossingOutcome::lap_start: return "lap-start";
    case CrossingOutcome::lap: return "lap";
    case CrossingOutcome::finished: return "finished";
    case CrossingOutcome::ignored: return "ignored";
  }
  return "ignored";
}

// A refused pass leaves progress as it was, so the same gate stays due. If two gates share an id,
// the first in the list is taken.
OrderVerdict check_gate_order(const std::vector<GateBrief>& gates, GateOrder order, bool timing_gate_priority,
                              OrderProgress& progress, const std::string& gate_id) {
  size_t i = gates.size();
  for (size_t k = 0; k < gates.size(); ++k)
    if (gates[k].id == gate_id) {
      i = k;
      break;
    }
  if (i == gates.size()) return {false, "这个门不在当前赛道的判定清单里"};
  const GateBrief& passed = gates[i];

  if (order == GateOrder::strict) {
    // A stored position past the end of the list counts as the first gate. The list can't be empty
    // here, because the passed gate was found in it.
    size_t e = progress.next < gates.size() ? progress.next : 0;
    if (gates[e].id == passed.id || (timing_gate_priority && passed.kind != GateKind::middle)) {
      // Progress goes on from the gate passed, not from the one that was due, so gates skipped
      // through priority are dropped for this round. After the last gate it wraps to 0.
      progress.next = i + 1 == gates.size() ? 0 : i + 1;
      return {true, {}};
    }
    return {false, "顺序不符：应该先过「" + gates[e].label + "」"};
  }

  // In free order a gate of kind both opens a lap and closes it by turns, so it is never refused.
  // Middle gates fall through to the end and leave inLap alone.
  if (passed.kind == GateKind::both) {
    progress.inLap = !progress.inLap;
    return {true, {}};
  }
  if (passed.kind == GateKind::start) {
    if (progress.inLap) return {false, "还没过终点，起点门不重复计数"};
    progress.inLap = true;
    return {true, {}};
  }
  if (passed.kind == GateKind::finish) {
    if (!progress.inLap) return {false, "还没过起点，终点门不算数"};
    progress.inLap = false;
    return {true, {}};
  }
  return {true, {}};
}

// Roles follow the position among enabled timing gates, not the gate's kind: in split mode the
// first starts and the last finishes, and timing gates between them get no role.
std::optional<TimingRole> timing_role(const std::vector<GateBrief>& gates, bool split, size_t gate_index) {
  std::vector<size_t> timing;
  for (size_t k = 0; k < gates.size(); ++k)
    if (gates[k].enabled && gates[k].kind != GateKind::middle) timing.push_back(k);
  if (timing.empty()) return std::nullopt;
  if (!split) {
    if (timing.front() == gate_index) return TimingRole::both;
    return std::nullopt;
  }
  // With a single timing gate, split mode has no separate finish, so that gate does both jobs.
  if (timing.front() == timing.back()) {
    if (gate_index == timing.front()) return TimingRole::both;
    return std::nullopt;
  }
  if (gate_index == timing.front()) return TimingRole::start;
  if (gate_index == timing.back()) return TimingRole::finish;
  return std::nullopt;
}

void press_lap_timer(LapTimer& timer, bool split_decision, uint32_t target, const std::vector<GateBrief>& gates,
                     size_t gate_index, uint32_t lane, double t, LaneTiming& lane_timing) {
  bool any_mark = false;
  for (const auto& marks : timer.lanes) any_mark = any_mark || !marks.empty();
  // The check spans all lanes, so a mark in one lane holds mode and target for the others too.
  // Until a first mark exists, each call sets them afresh.
  if (!any_mark) {
    timer.split = split_decision;
    // The target is held within 1 to 30: 0 becomes 1 and 45 becomes 30.
    timer.target = std::clamp<uint32_t>(target == 0 ? 1 : target, 1, 30);
  }
  // Roles follow the timer's own mode, which the first press fixed.
  std::optional<TimingRole> role = timing_role(gates, timer.split, gate_index);
  if (!role) return;
  // Lanes count from 1 here and from 0 in the timer. Without this check lane 0 would wrap to a
  // huge index.
  if (lane < 1 || lane > kLaneCount) return;
  const size_t li = lane - 1;
  LaneStatus status = lane_status(timer, li);
  if (status == LaneStatus::finished || status == LaneStatus::aborted) return;
  // Must be read before a mark is recorded, since afterwards the lane is never empty.
  const bool had_mark = !timer.lanes[li].empty();

  std::optional<CrossingOutcome> outcome;
  auto after_status = [&] { return lane_status(timer, li); };
  // In same-gate mode each mark is a start: the first opens lap one, and a later one closes the
  // running lap and opens the next unless the target is reached.
  if (!timer.split) {
    record_crossing(timer, li, LapMarkKind::start, t);
    outcome = !had_mark ? CrossingOutcome::started
                        : (after_status() == LaneStatus::finished ? CrossingOutcome::finished : CrossingOutcome::lap);
  } else {
    bool running = status == LaneStatus::running;
    auto start_mark = [&] {
      record_crossing(timer, li, LapMarkKind::start, t);
      outcome = had_mark ? CrossingOutcome::lap_start : CrossingOutcome::started;
    };
    auto finish_mark = [&] {
      record_crossing(timer, li, LapMarkKind::finish, t);
      outcome = after_status() == LaneStatus::finished ? CrossingOutcome::finished : CrossingOutcome::lap;
    };
    // A start pass while running, or a finish pass while not running, leaves the outcome unset, so
    // the press ends below without a crossing.
    switch (*role) {
      case TimingRole::both:
        if (running) finish_mark();
        else start_mark();
        break;
      case TimingRole::start:
        if (!running) start_mark();
        break;
      case TimingRole::finish:
        if (running) finish_mark();
        break;
    }
  }
  if (!outcome) return;

  // Taken after the mark, so the lap just closed is the last in the list, and the list's size is
  // its number counted from 1.
  std::optional<LaneSummary> summary = lane_summary(timer, li, t);
  const GateBrief& g = gates[gate_index];
  lane_timing.crossings.push_back({g.id, g.label, t, *role, *outcome});
  if (*outcome == CrossingOutcome::lap || *outcome == CrossingOutcome::finished) {
    LapRecord lap;
    lap.index = summary ? summary->laps.size() : 0;
    lap.lapMs = summary && !summary->laps.empty() ? summary->laps.back() : 0;
    lap.finishAtMs = t;
    lane_timing.laps.push_back(lap);
  }
}

}  // namespace qx
