// The gate detector driven through its seam: tables of (t, before, cross, after,
// signal) rows instead of pictures.
#include <gtest/gtest.h>

#include "core/session.h"
#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::drive;
using testing::one_gate;
using testing::plain_params;
using testing::Row;

constexpr double kOk = 0.8;    // passes threshold 0.6 with lead 0.7
constexpr double kLow = 0.3;   // below the threshold

Row ok(double t, double cross = kOk) { return {t, 0.1, cross, 0.1}; }
Row low(double t) { return {t, 0.1, kLow, 0.1}; }
// After leads cross by 0.6, far beyond the exitMargin of 0.05, so this row ends a running
// approach, while its cross is too low to start one.
Row exit_row(double t) { return {t, 0.1, 0.3, 0.9}; }
Row dark(double t) { return {t, -1, -1, -1, false}; }

// With two frames needed, the approach begins on the confirming frame but its start is set back to
// the first frame of the count: ok at 0 and 33 gives approachStart 0. With gaps allowed, 0 and 100
// lie within the 150 ms window, while 200 falls outside it and counts as frame one of two.
TEST(Detector, ConfirmationCountsContinuousFrames) {
  struct Case {
    const char* name;
    bool continuous;
    std::vector<Row> rows;
    bool approaching;
    double start;
  } cases[] = {
      {"two ok frames in a row", true, {ok(0), ok(33), ok(66)}, true, 0},
      {"a gap breaks a continuous count", true, {ok(0), low(33), ok(66)}, false, 0},
      {"inside the window, gaps allowed", false, {ok(0), low(50), ok(100)}, true, 0},
      {"beyond the window starts a new count", false, {ok(0), ok(200)}, false, 0},
  };
  for (const Case& c : cases) {
    JudgeParams p = plain_params();
    p.confirmFrames = 2;
    p.confirmContinuous = c.continuous;
    JudgeSession s = one_gate(p);
    GateRuntime& g = s.gates[0];
    drive(g, c.rows);
    EXPECT_EQ(g.state == GateState::approaching, c.approaching) << c.name;
    if (c.approaching) EXPECT_EQ(g.approachStart, c.start) << c.name;
  }
}

// A limit of 0 acts like 1: the first ok frame starts the approach.
TEST(Detector, ZeroConfirmFramesCountsAsReached) {
  JudgeParams p = plain_params();
  p.confirmFrames = 0;
  JudgeSession s = one_gate(p);
  drive(s.gates[0], {ok(10)});
  EXPECT_EQ(s.gates[0].state, GateState::approaching);
}

// The exit at 100 only reveals the pass. Its time is that of the peak frame plus the offset: 33 +
// 5 = 38 for the cross peak, 66 + 5 = 71 for the lead peak.
TEST(Detector, PassOnExitTakesThePeakFrameTime) {
  for (bool cross_peak : {true, false}) {
    JudgeParams p = plain_params();
    p.eventPeak = cross_peak;
    p.crossOffsetMs = 5;
    JudgeSession s = one_gate(p);
    // At 33 the cross is highest; at 66 the lead is highest (before and after low).
    std::vector<Row> rows = {ok(0), {33, 0.3, 0.95, 0.3}, {66, 0.0, 0.9, 0.0}, exit_row(100)};
    std::vector<GatePass> passes = drive(s.gates[0], rows);
    ASSERT_EQ(passes.size(), 1u);
    const GatePass& pass = passes[0];
    EXPECT_EQ(pass.detectedAt, 100);
    EXPECT_EQ(pass.at, (cross_peak ? 33 : 66) + 5);
    EXPECT_EQ(pass.via, PassVia::instant);
    EXPECT_EQ(pass.seq, 1u);
    EXPECT_EQ(pass.samples, 1u);
    EXPECT_EQ(pass.cross, cross_peak ? 0.95 : 0.9);
    // The lead is cross minus the equal side scores, 0.95 - 0.3 = 0.65 at 33; rounding may shift
    // the last bit, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(pass.r2, cross_peak ? 0.65 : 0.9);
    EXPECT_EQ(s.gates[0].state, GateState::cooldown);
    // Cooldown runs from the detection, not from the pass time: 100 + 800 = 900.
    EXPECT_EQ(s.gates[0].cooldownUntil, 900);
  }
}

// The frame at 299 keeps the approach open and the one at exactly 300 closes it as a pass. The
// time still comes from the peak at 100, where cross is 0.9.
TEST(Detector, ApproachEndsAfterMaxCrossMsWithoutExit) {
  JudgeParams p = plain_params();
  p.maxCrossMs = 300;
  JudgeSession s = one_gate(p);
  std::vector<GatePass> passes = drive(s.gates[0], {ok(0), ok(100, 0.9), ok(200), ok(299), ok(300)});
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].detectedAt, 300);
  EXPECT_EQ(passes[0].at, 100);
}

// An exit 100 ms after the start is short of the 200 ms asked, so the approach is dropped without
// a pass or a cooldown. The peak has to go too, or the next approach could report a frame of the
// cancelled one.
TEST(Detector, MinCrossCancelsAShortApproach) {
  JudgeParams p = plain_params();
  p.minCrossMs = 200;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  EXPECT_TRUE(drive(g, {ok(0), ok(50), exit_row(100)}).empty());
  EXPECT_EQ(g.state, GateState::idle);
  EXPECT_EQ(g.peak.time, 0);
  EXPECT_FALSE(g.peak.scores.has_value());
  // A long enough approach still passes.
  EXPECT_EQ(drive(g, {ok(1000), ok(1100), exit_row(1250)}).size(), 1u);
}

// Frames without signal neither end the approach nor stop its clock. At 400 the time limit ends it
// as a pass, although that frame has no picture.
TEST(Detector, LostPictureHoldsTheApproachUntilMaxCross) {
  JudgeParams p = plain_params();
  p.maxCrossMs = 400;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  EXPECT_TRUE(drive(g, {ok(0, 0.9), dark(100), dark(200)}).empty());
  EXPECT_EQ(g.state, GateState::approaching);
  EXPECT_TRUE(g.frame.noSignal);
  EXPECT_EQ(g.frame.elapsed, 200);
  std::vector<GatePass> passes = drive(g, {dark(400)});
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].at, 0);
  EXPECT_EQ(passes[0].cross, 0.9);  // the peak's scores, not the dark frame's
  EXPECT_EQ(passes[0].via, PassVia::instant);
}

// The 5000 ms window would still hold the frame at 0, so what clears the count is the loss
// outlasting maxCrossMs (300). The ok frame at 600 is then the first of two.
TEST(Detector, LongLossForgetsAConfirmationInProgress) {
  JudgeParams p = plain_params();
  p.confirmFrames = 2;
  p.confirmContinuous = false;
  p.confirmWindowMs = 5000;
  p.maxCrossMs = 300;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  drive(g, {ok(0), dark(100), dark(500)});
  EXPECT_EQ(g.confirm.count, 0u);
  drive(g, {ok(600)});
  EXPECT_EQ(g.state, GateState::idle);  // the count started again
}

// cross must beat the rival by the margin: 0.80 - 0.78 = 0.02 is less than 0.05 and fails, 0.80 -
// 0.70 = 0.10 passes. Margin 0 switches the test off, as 0.70 then passes against 0.80.
TEST(Detector, CompetitionRivalTest) {
  struct Case {
    double margin, cross, rival;
    bool ok;
  } cases[] = {
      {0.05, 0.80, 0.78, false}, {0.05, 0.80, 0.70, true}, {0.05, 0.70, 0.80, false},
      {0.0, 0.70, 0.80, true},   {0.05, 0.80, -1, true},
  };
  for (const Case& c : cases) {
    JudgeParams p = plain_params();
    p.competeMargin = c.margin;
    JudgeSession s = one_gate(p);
    testing::drive(s.gates[0], {{0, 0.1, c.cross, 0.1}}, c.rival);
    EXPECT_EQ(s.gates[0].frame.ok, c.ok) << c.margin << " " << c.cross << " vs " << c.rival;
  }
}

// In the blocked rows cross 0.9 is high enough and leads by 0.4, so the refusal comes from a
// ceiling. With both sides over 0.4, before is the one reported.
TEST(Detector, CeilingsBlockAndAreReported) {
  struct Case {
    Row row;
    CeilingBlock block;
  } cases[] = {
      {{0, 0.5, 0.9, 0.1}, CeilingBlock::before},
      {{0, 0.1, 0.9, 0.5}, CeilingBlock::after},
      {{0, 0.5, 0.9, 0.5}, CeilingBlock::before},
      {{0, 0.1, 0.9, 0.1}, CeilingBlock::none},
      {{0, 0.5, 0.5, 0.1}, CeilingBlock::none},  // below the threshold: no block to report
  };
  for (const Case& c : cases) {
    JudgeParams p = plain_params();
    p.beforeCeiling = 0.4;
    p.afterCeiling = 0.4;
    JudgeSession s = one_gate(p);
    drive(s.gates[0], {c.row});
    EXPECT_EQ(s.gates[0].frame.ceilingBlock, c.block) << c.row.before << " " << c.row.after;
    EXPECT_EQ(s.gates[0].frame.ok, c.block == CeilingBlock::none && c.row.cross > 0.6);
  }
}

TEST(Detector, CooldownEndsOnTheFrameThatReachesIt) {
  JudgeParams p = plain_params();
  p.cooldownMs = 500;
  JudgeSession s = one_gate(p);
  GateRuntime& g = s.gates[0];
  ASSERT_EQ(drive(g, {ok(0), exit_row(100)}).size(), 1u);
  // The pass at 100 sets the cooldown to end at 600, so at 400 a good frame starts nothing and 200
  // ms are left.
  drive(g, {ok(400)});
  EXPECT_EQ(g.state, GateState::cooldown);
  EXPECT_EQ(g.frame.cooldownMs, 200);
  drive(g, {ok(600)});  // 600 = cooldownUntil: judged as idle, so it starts an approach
  EXPECT_EQ(g.state, GateState::approaching);
  std::vector<GatePass> second = drive(g, {exit_row(700)});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].seq, 2u);
}

TEST(Detector, GateWithoutCrossTemplatesNeverPasses) {
  JudgeParams p = plain_params();
  JudgeConfig c;
  GateConfig gc;
  gc.params = p;
  // The seeds differ because new_session prunes identical before templates, which would lower the
  // count of 3 expected below.
  gc.templates.before = {testing::grid(16, 9, 1), testing::grid(16, 9, 2)};
  gc.templates.after = {testing::grid(16, 9, 3)};
  c.gates.push_back(gc);
  JudgeSession s = new_session(c);
  GateRuntime& g = s.gates[0];
  EXPECT_TRUE(drive(g, {ok(0), ok(33), exit_row(66), ok(99)}).empty());
  EXPECT_EQ(g.state, GateState::idle);
  EXPECT_EQ(g.frame.templates, 3u);
  EXPECT_EQ(g.frame.lead, 0);
  EXPECT_FALSE(g.frame.ok);
}

// The score falls to 0.2 and 0.1, yet the approach stays open until 300 ms, and the pass then
// reports the peak's 0.7.
TEST(Detector, LearnedGateEndsOnlyAtMaxCross) {
  JudgeParams p = plain_params();
  p.useLearned = true;
  p.maxCrossMs = 300;
  p.leadMargin = 5;  // not asked of a learned gate
  JudgeConfig c;
  GateConfig gc;
  gc.params = p;
  Discriminator d;
  d.cols = 4;
  d.rows = 3;
  d.weights.assign(12, 0.1);
  d.threshold = 0.5;
  gc.discriminator = d;
  c.gates.push_back(gc);
  JudgeSession s = new_session(c);
  GateRuntime& g = s.gates[0];
  std::vector<GatePass> passes = drive(g, {{0, -1, 0.7, -1}, {100, -1, 0.2, -1}, {200, -1, 0.1, -1}});
  EXPECT_TRUE(passes.empty());
  EXPECT_EQ(g.state, GateState::approaching);
  passes = drive(g, {{300, -1, 0.1, -1}});
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].r2, 0);  // no lead for a learned gate
  EXPECT_EQ(passes[0].confidence, 0.7);
}

// Limits of -5 let negative scores through, so a pass arises with cross -0.2 and lead -0.2 - 0.5 =
// -0.7. Both are reported as 0.
TEST(Detector, ConfidenceAndLeadAreClamped) {
  JudgeParams p = plain_params();
  p.leadMargin = -5;
  p.crossThreshold = -5;
  JudgeSession s = one_gate(p);
  std::vector<GatePass> passes = drive(s.gates[0], {{0, 0.5, -0.2, 0.1}, {50, 0.1, -0.3, 0.9}});
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].confidence, 0);
  EXPECT_EQ(passes[0].r2, 0);
}

}  // namespace
}  // namespace qx
