/*
 * Drives the order check and the timer press separately, each through a helper that turns a list
 * of passes into a list of words. State carries over from one pass to the next within a list and
 * starts fresh with each helper call. The expected lists therefore have to be read from left to
 * right.
 */
#include "timing/run_order.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

// Builds gates that are all enabled. The kind must be a word gate_kind_from_word knows, since its
// result is dereferenced unchecked.
std::vector<GateBrief> course(std::vector<std::pair<std::string, std::string>> gates) {
  std::vector<GateBrief> out;
  for (auto& [id, kind] : gates) out.push_back({id, "门" + id, *gate_kind_from_word(kind), true});
  return out;
}

// One OrderProgress serves the whole list, so a verdict depends on the passes accepted before it.
std::vector<std::string> verdicts(const std::vector<GateBrief>& gates, GateOrder order, bool priority,
                                  std::vector<std::string> passes) {
  OrderProgress p;
  std::vector<std::string> out;
  for (const std::string& id : passes) {
    OrderVerdict v = check_gate_order(gates, order, priority, p, id);
    out.push_back(v.accepted ? "ok" : v.reason);
  }
  return out;
}

TEST(GateOrder, StrictAndFreeTables) {
  auto abc = course({{"A", "start"}, {"B", "middle"}, {"C", "finish"}});
  // A makes B due. C is then refused and B stays due, so the next two passes, B and C, are both in
  // turn.
  EXPECT_EQ(verdicts(abc, GateOrder::strict, false, {"A", "C", "B", "C"}),
            (std::vector<std::string>{"ok", "顺序不符：应该先过「门B」", "ok", "ok"}));
  // With timing-gate priority the finish is taken out of turn and the course starts over.
  EXPECT_EQ(verdicts(abc, GateOrder::strict, true, {"A", "C", "A", "B"}),
            (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(verdicts(abc, GateOrder::strict, false, {"X"}),
            (std::vector<std::string>{"这个门不在当前赛道的判定清单里"}));
  // The first C comes before any start. A opens the lap, a second A is refused while it is open, B
  // changes nothing and C closes it.
  EXPECT_EQ(verdicts(abc, GateOrder::free, false, {"C", "A", "A", "B", "C"}),
            (std::vector<std::string>{"还没过起点，终点门不算数", "ok", "还没过终点，起点门不重复计数", "ok", "ok"}));
  auto both = course({{"S", "both"}, {"M", "middle"}});
  EXPECT_EQ(verdicts(both, GateOrder::free, false, {"S", "S"}), (std::vector<std::string>{"ok", "ok"}));
}

// Passes are pairs of gate index and time in milliseconds, all flown in lane 1. A dash stands for
// a pass that left no crossing.
std::vector<std::string> outcomes(const std::vector<GateBrief>& gates, bool split, uint32_t target,
                                  std::vector<std::pair<size_t, double>> passes, LaneTiming* keep = nullptr) {
  LapTimer timer = new_lap_timer(target, split);
  LaneTiming lt;
  std::vector<std::string> out;
  for (auto [gate, t] : passes) {
    // An ignored press adds nothing to the crossings, so comparing the size before and after is
    // how it is noticed.
    size_t before = lt.crossings.size();
    press_lap_timer(timer, split, target, gates, gate, 1, t, lt);
    out.push_back(lt.crossings.size() > before ? crossing_outcome_word(lt.crossings.back().outcome) : "-");
  }
  if (keep) *keep = lt;
  return out;
}

TEST(TimingPress, SameGateLaps) {
  auto gates = course({{"S", "both"}, {"M", "middle"}});
  LaneTiming lt;
  // The marks give laps of 60000, 61000 and 59500. The pass at 200000 comes after the third lap
  // met the target, so it leaves no trace.
  EXPECT_EQ(outcomes(gates, false, 3, {{0, 0}, {1, 30000}, {0, 60000}, {0, 121000}, {0, 180500}, {0, 200000}}, &lt),
            (std::vector<std::string>{"started", "-", "lap", "lap", "finished", "-"}));
  ASSERT_EQ(lt.laps.size(), 3u);
  EXPECT_EQ(lt.laps[2].index, 3u);
  EXPECT_EQ(lt.laps[2].lapMs, 59500);
  EXPECT_EQ(lt.laps[2].finishAtMs, 180500);
  EXPECT_STREQ(timing_role_word(lt.crossings[0].role), "both");
}

TEST(TimingPress, SplitStartAndFinish) {
  auto gates = course({{"S", "start"}, {"M", "middle"}, {"F", "finish"}});
  // The finish at 64000 finds the lane waiting and is dropped. The second lap runs from 70000 to
  // 130000, and the 8000 spent waiting belongs to no lap.
  EXPECT_EQ(outcomes(gates, true, 2, {{0, 0}, {2, 62000}, {2, 64000}, {0, 70000}, {2, 130000}}),
            (std::vector<std::string>{"started", "lap", "-", "lap-start", "finished"}));
  // In same-gate mode only the first timing gate presses.
  EXPECT_EQ(outcomes(gates, false, 2, {{0, 0}, {2, 62000}, {0, 70000}}),
            (std::vector<std::string>{"started", "-", "lap"}));
}

TEST(TimingPress, RoleOfTimingGates) {
  // The start gate is the only timing gate, so even in split mode it both starts and finishes. Its
  // index is 1 because middle gates still count in the list.
  auto single = course({{"A", "middle"}, {"S", "start"}});
  EXPECT_EQ(timing_role(single, true, 1), TimingRole::both);
  EXPECT_EQ(timing_role(single, true, 0), std::nullopt);
  auto none = course({{"A", "middle"}});
  EXPECT_EQ(timing_role(none, false, 0), std::nullopt);
}

}  // namespace
}  // namespace qx
