// Sequence mode and the temporal fallback, driven through the detector seam.
#include "core/temporal.h"

#include <gtest/gtest.h>

#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::drive;
using testing::one_gate;
using testing::plain_params;
using testing::Row;

// An approach needs three frames with before at 0.5 or more and two with cross at 0.5 or more, all
// within 600 ms. Once started, it closes after 200 ms unless another rule ends it sooner.
JudgeParams sequence_params() {
  JudgeParams p = plain_params();
  p.sequenceMode = true;
  p.seqBeforeFrames = 3;
  p.seqCrossFrames = 2;
  p.seqBeforeThreshold = 0.5;
  p.seqCrossThreshold = 0.5;
  p.sequenceWindowMs = 600;
  p.seqCloseMs = 200;
  p.maxCrossMs = 1200;
  return p;
}

// A row holds time, before, cross and after scores. This one can only count as a before hit, and
// crossing() below only as a cross hit when its cross value reaches 0.5.
Row approach(double t) { return {t, 0.7, 0.2, 0.1}; }
Row crossing(double t, double cross) { return {t, 0.2, cross, 0.1}; }

TEST(Sequence, BeforeThenCrossFramesStartAnApproach) {
  JudgeSession s = one_gate(sequence_params());
  GateRuntime& g = s.gates[0];
  drive(g, {approach(0), approach(33), approach(66), crossing(100, 0.7)});
  EXPECT_EQ(g.state, GateState::idle);
  ASSERT_TRUE(g.frame.sequenceWindow.has_value());
  EXPECT_EQ(g.frame.sequenceWindow->beforeHits, 3u);
  EXPECT_EQ(g.frame.sequenceWindow->crossHits, 1u);
  EXPECT_EQ(g.frame.sequenceWindow->elapsedMs, 100);
  // The second cross hit completes the count. The approach starts at this frame, but its peak
  // reaches back to the stronger hit at 100, which came before the start.
  drive(g, {crossing(133, 0.6)});
  EXPECT_EQ(g.state, GateState::approaching);
  EXPECT_TRUE(g.frame.seq);
  EXPECT_EQ(g.approachStart, 133);
  EXPECT_EQ(g.peak.time, 100);  // the higher of the two cross frames
  EXPECT_EQ(g.peak.cross, 0.7);
}

TEST(Sequence, ExpiredWindowStartsCountingAgain) {
  JudgeSession s = one_gate(sequence_params());
  GateRuntime& g = s.gates[0];
  drive(g, {approach(0), approach(300), approach(601), crossing(700, 0.7), crossing(800, 0.7)});
  // 601 is past the window: it reopened there with one before hit.
  EXPECT_EQ(g.state, GateState::idle);
  // 601 - 0 exceeds the 600 ms window, so the hits at 0 and 300 are lost. One before hit of the
  // needed three remains, and the two cross hits that follow cannot start an approach.
  EXPECT_EQ(g.window.start, 601);
  EXPECT_EQ(g.window.beforeHits, 1u);
  EXPECT_EQ(g.window.crossHits, 2u);
}

TEST(Sequence, ClosedWindowIgnoresAHighCross) {
  JudgeSession s = one_gate(sequence_params());
  GateRuntime& g = s.gates[0];
  drive(g, {crossing(0, 0.95), crossing(33, 0.95)});
  // Only a before hit opens the window. Until then start stays at -1 and cross hits are not
  // counted, however high they are.
  EXPECT_EQ(g.window.start, -1);
  EXPECT_EQ(g.window.crossHits, 0u);
  EXPECT_FALSE(g.frame.ok);  // the instant rule is not in force without coexist
  EXPECT_EQ(g.state, GateState::idle);
}

TEST(Sequence, CloseRules) {
  struct Case {
    const char* name;
    double peak_drop;
    std::vector<Row> after_start;
    double detected;
  } cases[] = {
      {"close time", 0, {crossing(200, 0.7), crossing(300, 0.7), crossing(333, 0.7)}, 333},
      {"peak drop", 0.03, {crossing(200, 0.75), crossing(233, 0.73), crossing(266, 0.71)}, 266},
      {"picture leaves", 0, {crossing(200, 0.7), {233, 0.1, 0.3, 0.5}}, 233},
  };
  // Each case enters with an approach started at 133. The time rule closes at 333, as 333 - 133 =
  // 200, while 300 is too early. With a drop of 0.03, 0.73 is only 0.02 under the peak of 0.75,
  // but 0.71 is 0.04 under it. In the last case after (0.5) overtakes cross (0.3) at 233, before
  // the time is up.
  for (const Case& c : cases) {
    JudgeParams p = sequence_params();
    p.seqPeakDrop = c.peak_drop;
    JudgeSession s = one_gate(p);
    GateRuntime& g = s.gates[0];
    ASSERT_TRUE(drive(g, {approach(0), approach(33), approach(66), crossing(100, 0.6), crossing(133, 0.6)}).empty());
    ASSERT_EQ(g.state, GateState::approaching) << c.name;
    std::vector<GatePass> passes = drive(g, c.after_start);
    ASSERT_EQ(passes.size(), 1u) << c.name;
    EXPECT_EQ(passes[0].detectedAt, c.detected) << c.name;
    EXPECT_EQ(passes[0].via, PassVia::sequence);
    EXPECT_EQ(passes[0].r2, 0);
  }
}

TEST(Sequence, BestFrameAtTimeZeroIsTheReportedCrossing) {
  JudgeParams p = sequence_params();
  // One before frame is enough here, so the frame at 0 serves as both the before hit and the first
  // of two cross hits.
  p.seqBeforeFrames = 1;
  p.seqCrossFrames = 2;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  // The frame at 0 opens the window and is also its best cross.
  drive(g, {{0, 0.7, 0.9, 0.1}, crossing(33, 0.6)});
  ASSERT_EQ(g.state, GateState::approaching);
  // 0 is a real frame time and must not be taken for "no peak yet", or the weaker cross at 33
  // would replace it.
  EXPECT_EQ(g.peak.time, 0);
  EXPECT_EQ(g.peak.cross, 0.9);
  std::vector<GatePass> passes = drive(g, {{66, 0.1, 0.2, 0.8}});
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].at, 0);
}

TEST(Sequence, UsableLearnedModelSwitchesItOff) {
  JudgeParams p = sequence_params();
  p.useLearned = true;
  JudgeConfig c;
  GateConfig gc;
  gc.params = p;
  Discriminator d;
  d.cols = 4;
  d.rows = 3;
  // One weight per cell of the 4 × 3 grid; the count has to match for the model to be usable.
  d.weights.assign(12, 1);
  gc.discriminator = d;
  c.gates.push_back(gc);
  JudgeSession s = new_session(c);
  // -1 is the score of an empty template list. A single frame without a before hit could not start
  // an approach in sequence mode, so the state checked below shows which rule ran.
  drive(s.gates[0], {{0, -1, 0.9, -1}});
  EXPECT_FALSE(s.gates[0].frame.sequenceWindow.has_value());
  EXPECT_EQ(s.gates[0].state, GateState::approaching);  // the instant rule judged it
}

TEST(Sequence, CoexistLetsTheInstantRuleRunBeside) {
  JudgeParams p = sequence_params();
  p.sequenceCoexist = true;
  JudgeSession s = one_gate(p);
  // Before is only 0.1, so the sequence window stays closed and the start can come only from the
  // instant rule.
  drive(s.gates[0], {{0, 0.1, 0.9, 0.1}});
  EXPECT_EQ(s.gates[0].state, GateState::approaching);
  EXPECT_FALSE(s.gates[0].viaSequence);
}

// A cross hump between a before-dominated past and an after-dominated future.
std::vector<Row> hump(double t0, double tail_cross) {
  // Cross peaks at index 3 with 0.55, leaving three entries before it and four after. tail_cross
  // sets how far cross has fallen in the last three rows.
  return {{t0 + 0, 0.7, 0.2, 0.1},  {t0 + 33, 0.7, 0.3, 0.1},  {t0 + 66, 0.6, 0.4, 0.1},
          {t0 + 100, 0.3, 0.55, 0.2}, {t0 + 133, 0.2, 0.4, 0.5}, {t0 + 166, 0.1, tail_cross, 0.7},
          {t0 + 200, 0.1, tail_cross, 0.7}, {t0 + 233, 0.1, tail_cross, 0.7}};
}

// The largest cross lead in the hump is 0.55 - 0.3 = 0.25, half of leadMargin. The 1000 ms window
// is longer than the hump's 233 ms, so no row drops out of the history before it is judged.
JudgeParams temporal_params() {
  JudgeParams p = plain_params();
  p.temporalFallback = true;
  p.crossThreshold = 0.5;
  p.leadMargin = 0.5;  // the instant rule never holds on these rows
  p.temporalSideLead = 0.1;
  p.temporalWindowMs = 1000;
  return p;
}

TEST(Temporal, HumpYieldsAPassFromTheHistoryPeak) {
  JudgeSession s = one_gate(temporal_params());
  GateRuntime& g = s.gates[0];
  // The pass comes only with the eighth row, at 233, yet it is dated back to the peak at 100.
  std::vector<GatePass> passes = drive(g, hump(0, 0.3));
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].via, PassVia::temporal);
  EXPECT_EQ(passes[0].at, 100);
  EXPECT_EQ(passes[0].detectedAt, 233);
  EXPECT_EQ(passes[0].cross, 0.55);
  EXPECT_TRUE(g.frame.temporal);
  // The history is emptied with the pass, so the same hump cannot be found again on later frames.
  EXPECT_TRUE(g.history.empty());
  EXPECT_EQ(g.state, GateState::cooldown);
}

TEST(Temporal, RequirementsTable) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  // hump(0, 0.3) passes as it stands, and the cases below are changed copies that must not. In the
  // last case cross falls only from 0.55 to 0.54 after the peak.
  std::vector<Row> seven = hump(0, 0.3);
  seven.erase(seven.begin());
  std::vector<Row> early = hump(0, 0.3);
  early[2].cross = 0.6;  // peak at index 2
  std::vector<Row> late = hump(0, 0.3);
  late[5].cross = 0.6;  // peak with only two entries after it
  Case cases[] = {
      {"seven entries", seven},
      {"peak at index 2", early},
      {"two entries after the peak", late},
      {"cross stays high", hump(0, 0.54)},
  };
  for (const Case& c : cases) {
    JudgeSession s = one_gate(temporal_params());
    EXPECT_TRUE(drive(s.gates[0], c.rows).empty()) << c.name;
  }
}

TEST(Temporal, HistoryKeepsOnlyTheWindow) {
  JudgeParams p = temporal_params();
  p.temporalWindowMs = 100;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  drive(g, {{0, 0, 0, 0}, {50, 0, 0, 0}, {100, 0, 0, 0}, {160, 0, 0, 0}});
  ASSERT_EQ(g.history.size(), 2u);  // 160 - 100 = 60: entries from 60 on
  EXPECT_EQ(g.history.front().t, 100);
  // The cut moves to 1000 - 100 = 900, which drops both older entries and leaves the new one
  // alone.
  drive(g, {{1000, 0, 0, 0}});
  ASSERT_EQ(g.history.size(), 1u);
  p.temporalFallback = false;
  // The running gate reads its own params, so the switch is turned off there. The next frame then
  // clears the history instead of adding to it.
  g.params.temporalFallback = false;
  drive(g, {{1010, 0, 0, 0}});
  EXPECT_TRUE(g.history.empty());
}

}  // namespace
}  // namespace qx
