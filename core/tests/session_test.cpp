/*
 * Checks the life of a session: new_session groups, prunes and filters the configured gates, then
 * frames are scored and judged in time order. push_frame does both steps for one frame; add_frame,
 * score_batch and judge_scores split them so that scoring can run ahead of judging. The session
 * keeps state between frames, such as pass numbers and each gate's runtime, so the tests that
 * compare two routes give each its own session built from the same config. Those comparisons ask
 * for equal doubles, not near ones, because batching and sharing must not change a result.
 */
#include "core/session.h"

#include <gtest/gtest.h>

#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::frame_pixels;
using testing::grid;
using testing::plain_params;
using testing::view;

GateConfig gate_in_lane(uint32_t lane, double margin) {
  GateConfig g;
  g.id = "g" + std::to_string(lane);
  g.lane = lane;
  g.params = plain_params();
  g.params.competeMargin = margin;
  // The lane also picks the grid, so gates of one lane hold equal cross templates.
  g.templates.cross = {grid(16, 9, lane)};
  g.viewport = {0, 0, 64, 36};
  return g;
}

// A lane forms a group when it has at least two gates and at least one of them has a positive
// margin; one such gate is enough to draw in the others. In the last case gates 0 and 2 share lane
// 2, and gates 1 and 3 share lane 1. The groups come in the order of their first gate, not of the
// lane number.
TEST(Session, CompetitionGroupsPerLane) {
  struct Case {
    std::vector<std::pair<uint32_t, double>> gates;  // lane, competeMargin
    std::vector<std::vector<size_t>> groups;
  } cases[] = {
      {{{1, 0}, {1, 0.05}}, {{0, 1}}},
      {{{1, 0}, {1, 0}}, {}},
      {{{1, 0.05}}, {}},
      {{{2, 0.05}, {1, 0}, {2, 0}, {1, 0.05}}, {{0, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    JudgeConfig config;
    for (auto [lane, margin] : c.gates) config.gates.push_back(gate_in_lane(lane, margin));
    JudgeSession s = new_session(config);
    EXPECT_EQ(s.groups, c.groups);
    // Each gate has a rival slot even when its lane forms no group, so rivals can be indexed by
    // gate.
    EXPECT_EQ(s.rivals.size(), c.gates.size());
  }
}

TEST(Session, PrunesBeforeAndAfterOnlyAgainstCrossTemplates) {
  Signature cross = grid(16, 9, 1);
  Signature close = cross;
  close.gray[3] += 0.1;
  // The signature is built again from the edited values, which leaves it nearly equal to cross but
  // still distinguishable from it in the check on after.
  close = signature_from_gray(16, 9, close.gray);
  JudgeConfig config;
  GateConfig g = gate_in_lane(1, 0);
  // In before, cross and close are too near the cross template and only the third grid stays. In
  // after both are too near, but a list is not pruned to nothing, so close, the less similar one,
  // survives. That makes 1 + 1 + 1 = 3 templates in the frame.
  g.templates = {{cross, close, grid(16, 9, 7)}, {cross}, {cross, close}};
  config.gates.push_back(g);
  GateConfig no_cross = gate_in_lane(2, 0);
  // Without cross templates there is nothing to prune against, so even near twins within before
  // both stay.
  no_cross.templates = {{cross, close}, {}, {cross}};
  config.gates.push_back(no_cross);
  JudgeSession s = new_session(config);
  EXPECT_EQ(s.gates[0].templates.before.size(), 1u);  // only the far one
  EXPECT_EQ(s.gates[0].templates.after.size(), 1u);   // all close: the least similar stays
  EXPECT_EQ(s.gates[0].templates.after[0].gray, close.gray);
  EXPECT_EQ(s.gates[0].frame.templates, 3u);
  EXPECT_EQ(s.gates[1].templates.before.size(), 2u);
  EXPECT_EQ(s.gates[1].templates.after.size(), 1u);
}

TEST(Session, TemplatesThatDoNotFillTheirGridAreDropped) {
  JudgeConfig config;
  GateConfig g = gate_in_lane(1, 0);
  Signature short_one = grid(16, 9, 3);
  // Leaves 143 values for a 16 by 9 grid. The full template from gate_in_lane remains, hence the
  // one cross template expected below.
  short_one.gray.pop_back();
  Signature empty;
  g.templates.cross.push_back(short_one);
  g.templates.before = {empty};
  config.gates.push_back(g);
  JudgeSession s = new_session(config);
  EXPECT_EQ(s.gates[0].templates.cross.size(), 1u);
  EXPECT_TRUE(s.gates[0].templates.before.empty());
}

// Frames of a lane flying through a gate: an idle picture, then the gate picture.
std::vector<uint8_t> idle_frame() {
  // Values run from 40 to 159, so they fit a byte without wrapping.
  return frame_pixels(128, 72, [](uint32_t x, uint32_t y) { return 40 + (x * 2 + y) % 120; });
}
std::vector<uint8_t> gate_frame() {
  return frame_pixels(128, 72, [](uint32_t x, uint32_t y) {
    // A bright border around a darker middle, whose values run from 42 to 90; this contrast sets
    // the gate picture apart from the two ramps.
    bool frame_edge = x < 20 || x > 108 || y < 12 || y > 60;
    return frame_edge ? 220 : 30 + y;
  });
}
std::vector<uint8_t> after_frame() {
  // The remainder is at most 149, so the unsigned subtraction stops at 51 and cannot wrap below
  // zero.
  return frame_pixels(128, 72, [](uint32_t x, uint32_t y) { return 200 - (x + 3 * y) % 150; });
}

TEST(Session, PushFrameFindsACrossingAndNumbersPassesPerGate) {
  auto idle = idle_frame(), gate = gate_frame(), after = after_frame();
  FrameView vi = view(idle, 128, 72), vg = view(gate, 128, 72), va = view(after, 128, 72);
  JudgeParams p = plain_params();
  p.cols = 16;
  // Shorter than the 700 ms between the two crossings of the lap, so the second one is not
  // suppressed.
  p.cooldownMs = 200;
  GateConfig g;
  g.id = "门A";
  g.label = "A";
  g.kind = "start";
  g.params = p;
  g.viewport = {0, 0, 128, 72};
  g.templates.before = {extract_signature(vi, {0, 0, 128, 72}, 16)};
  g.templates.cross = {extract_signature(vg, {0, 0, 128, 72}, 16)};
  g.templates.after = {extract_signature(va, {0, 0, 128, 72}, 16)};
  JudgeConfig config;
  config.gates = {g};
  JudgeSession s = new_session(config);

  // At 100 ms a frame, the gate picture shows at 200 and 300 and the after picture from 400. The
  // first pass is therefore dated 200, the earlier of two equal frames, but is decided only at
  // 400. The second gate picture comes at 900.
  const FrameView* lap[] = {&vi, &vi, &vg, &vg, &va, &va, &vi, &vi, &vi, &vg, &va, &vi};
  double t = 0;
  for (const FrameView* f : lap) {
    push_frame(s, *f, t);
    t += 100;
  }
  ASSERT_EQ(s.allPasses.size(), 2u);
  EXPECT_EQ(s.allPasses[0].at, 200);
  EXPECT_EQ(s.allPasses[0].detectedAt, 400);
  EXPECT_EQ(s.allPasses[0].gateId, "门A");
  EXPECT_EQ(s.allPasses[1].at, 900);
  EXPECT_EQ(s.allPasses[1].seq, 2u);
  // entries holds one item per gate for the latest frame only, while allPasses grows over the
  // whole run.
  EXPECT_EQ(s.entries.size(), 1u);
  EXPECT_TRUE(s.passes.empty());  // the last frame decided nothing

  // A reset keeps the pass numbering going.
  for (GateRuntime& gr : s.gates) reset_gate_runtime(gr);
  // Emptying the list shows that seq comes from a counter of its own: the next pass is number 3,
  // not 1.
  s.allPasses.clear();
  for (const FrameView* f : {&vi, &vg, &va}) {
    push_frame(s, *f, t);
    t += 100;
  }
  ASSERT_EQ(s.allPasses.size(), 1u);
  EXPECT_EQ(s.allPasses[0].seq, 3u);
}

TEST(Session, RivalsComeFromTheOtherGatesOfTheLane) {
  auto gate = gate_frame(), idle = idle_frame();
  FrameView vg = view(gate, 128, 72);
  JudgeConfig config;
  for (int i = 0; i < 3; ++i) {
    GateConfig g;
    g.lane = i < 2 ? 1 : 2;
    g.params = plain_params();
    g.params.competeMargin = 0.05;
    g.viewport = {0, 0, 128, 72};
    // Gate 0 has the exact picture; gate 1 a different one; gate 2 is alone in lane 2.
    g.templates.cross = {i == 1 ? extract_signature(view(idle, 128, 72), {0, 0, 128, 72}, 16)
                                : extract_signature(vg, {0, 0, 128, 72}, 16)};
    config.gates.push_back(g);
  }
  JudgeSession s = new_session(config);
  push_frame(s, vg, 0);
  // A gate's rival is the cross score of the other gate in its lane. Gate 1 sees gate 0's perfect
  // match, gate 0 sees gate 1's weaker score, and gate 2 has no opponent, so its slot stays at -1.
  EXPECT_NEAR(s.rivals[1], 1, 1e-9);
  EXPECT_EQ(s.rivals[0], s.entries[1].frame.cross);
  EXPECT_EQ(s.rivals[2], -1);
  EXPECT_TRUE(s.entries[0].frame.ok);
  EXPECT_FALSE(s.entries[1].frame.ok);
}

TEST(Session, BatchesJudgeExactlyAsFrameByFrame) {
  auto idle = idle_frame(), gate = gate_frame(), after = after_frame();
  FrameView vi = view(idle, 128, 72), vg = view(gate, 128, 72), va = view(after, 128, 72);
  const Rect whole{0, 0, 128, 72};
  JudgeConfig config;
  config.altRoi = Roi{0.1, 0.1, 0.8, 0.8};
  // Each filler takes a new number, so no two gates share their filler lists.
  uint32_t seed = 300;
  // Per lane: the real gate among filler templates (lists long enough to be
  // scored in groups, with odd tails), a gate of fillers only, one with the
  // coarse prefilter and, in lane 2, a learned model.
  for (uint32_t lane = 1; lane <= 2; ++lane) {
    for (int kind = 0; kind < 4; ++kind) {
      // Lane 1 gets three gates and lane 2 four, so the lanes differ in size and in the mix of
      // scoring methods.
      if (kind == 3 && lane == 1) continue;
      GateConfig g;
      g.id = "g" + std::to_string(lane) + std::to_string(kind);
      g.lane = lane;
      g.params = plain_params();
      g.params.cols = 16;
      g.params.cooldownMs = 200;
      g.params.competeMargin = 0.05;
      g.params.coarsePrefilter = kind == 2;
      g.viewport = whole;
      for (int i = 0; i < 21; ++i) g.templates.before.push_back(grid(16, 9, seed++));
      for (int i = 0; i < 18; ++i) g.templates.cross.push_back(grid(16, 9, seed++));
      for (int i = 0; i < 7; ++i) g.templates.after.push_back(grid(16, 9, seed++));
      if (kind != 1) {
        g.templates.before.push_back(extract_signature(vi, whole, 16));
        // The real template goes in at index 5, so the best match lies inside the list and not at
        // its tail.
        g.templates.cross.insert(g.templates.cross.begin() + 5, extract_signature(vg, whole, 16));
        g.templates.after.push_back(extract_signature(va, whole, 16));
      }
      if (kind == 3) {
        g.params.useLearned = true;
        Discriminator d;
        d.cols = 16;
        d.rows = 9;
        d.threshold = 0.2;
        // The gate picture's own values serve as weights, so that picture gives a high sum. A 128
        // by 72 view at 16 columns has 9 rows, which makes the 144 weights the model needs.
        d.weights = extract_signature(vg, whole, 16).gray;
        g.discriminator = d;
      }
      config.gates.push_back(g);
    }
  }
  JudgeSession one = new_session(config), many = new_session(config);

  std::vector<const FrameView*> frames;
  for (int lap = 0; lap < 4; ++lap)
    for (const FrameView* f : {&vi, &vi, &vg, &vg, &va, &va, &vi, &vi}) frames.push_back(f);
  std::vector<std::vector<FrameEntry>> expected;
  // The entries are stored for each frame because the session itself keeps only those of the
  // latest one.
  for (size_t k = 0; k < frames.size(); ++k) expected.push_back(push_frame(one, *frames[k], 100.0 * k));

  // Batches of changing sizes; every batch is scored as soon as it is full,
  // and the frames are judged only after the next batch was scored as well.
  FrameBatch batch;
  // The sizes repeat, so the 32 frames split into 1, 3, 8, 5, 1, 3, 8 and a last batch cut short
  // at 3.
  const size_t sizes[] = {1, 3, 8, 5};
  const size_t n = many.gates.size();
  std::vector<std::vector<GateScores>> scored;  // per frame, waiting to be judged
  size_t next = 0, judged = 0, passes = 0;
  auto judge_one = [&] {
    // judge_scores takes one score per gate, in gate order. The time has to be the one push_frame
    // got for the same frame, or cooldowns and pass times would differ.
    const std::vector<FrameEntry>& got = judge_scores(many, scored[judged].data(), 100.0 * judged);
    const std::vector<FrameEntry>& want = expected[judged];
    ASSERT_EQ(got.size(), want.size());
    for (size_t e = 0; e < want.size(); ++e) {
      const GateFrame &a = got[e].frame, &w = want[e].frame;
      SCOPED_TRACE("frame " + std::to_string(judged) + " entry " + std::to_string(e));
      EXPECT_EQ(a.before, w.before);
      EXPECT_EQ(a.cross, w.cross);
      EXPECT_EQ(a.after, w.after);
      EXPECT_EQ(a.lead, w.lead);
      EXPECT_EQ(a.phase, w.phase);
      EXPECT_EQ(a.ok, w.ok);
      ASSERT_EQ(got[e].pass.has_value(), want[e].pass.has_value());
      if (want[e].pass) {
        EXPECT_EQ(got[e].pass->at, want[e].pass->at);
        ++passes;
      }
    }
    ++judged;
  };
  for (size_t b = 0; next < frames.size(); ++b) {
    for (size_t i = 0; i < sizes[b % 4] && next < frames.size(); ++i, ++next) add_frame(many, batch, *frames[next]);
    std::vector<GateScores> scores;
    // The count is read first because score_batch empties the batch.
    const size_t count = batch.size;
    score_batch(many, batch, scores);
    ASSERT_EQ(scores.size(), count * n);
    EXPECT_EQ(batch.size, 0u);
    // Scores lie frame after frame with n gates each, so frame k owns k * n up to (k + 1) * n.
    // They are copied out since the next round has its own vector. The loop below leaves the
    // newest batch waiting: after batches of 1 and 3, four frames are scored and only the first is
    // judged.
    for (size_t k = 0; k < count; ++k) scored.emplace_back(scores.begin() + k * n, scores.begin() + (k + 1) * n);
    while (judged + count < scored.size()) judge_one();
  }
  while (judged < scored.size()) judge_one();
  EXPECT_GE(passes, 2u);  // passes are decided inside batches too
  // Entries were compared one by one above; this also catches a pass that is recorded in just one
  // session's running list.
  EXPECT_EQ(many.allPasses.size(), one.allPasses.size());
}

// One gate in every lane (the same templates) is scored once for all lanes;
// each lane's scores are those the gate gets in a session of its own, also
// for a lane whose viewport gives another grid. A gate that differs in its
// templates or its prefilter is scored apart.
TEST(Session, GatesSharedAcrossLanesScoreAsEachOnItsOwn) {
  const uint32_t W = 376, H = 72;
  // Lane pictures side by side: idle, gate, after (the third lane 120 wide).
  auto px = frame_pixels(W, H, [](uint32_t x, uint32_t y) -> uint32_t {
    if (x < 128) return 40 + (x * 2 + y) % 120;
    if (x < 256) return (x - 128) < 20 || (x - 128) > 108 || y < 12 || y > 60 ? 220 : 30 + y;
    return 200 - (x + 3 * y) % 150;
  });
  const FrameView f = view(px, W, H);
  // At 16 columns the first two viewports give 16 * 72 / 128 = 9 rows, but the third gives 9.6,
  // which ends on another row count.
  const Rect viewports[] = {{0, 0, 128, 72}, {128, 0, 128, 72}, {256, 0, 120, 72}};
  uint32_t seed = 900;
  auto make = [&](uint32_t lane, bool coarse, bool own) {
    GateConfig g;
    g.id = "g";
    g.lane = lane;
    g.params = plain_params();
    g.params.cols = 16;
    g.params.coarsePrefilter = coarse;
    g.viewport = viewports[lane - 1];
    // s is a copy, so seed never moves and calls without own build equal templates. The offset of
    // 500 is well beyond the 30 + 19 + 9 = 58 grids a gate uses, so the own set does not overlap.
    uint32_t s = own ? seed + 500 : seed;
    for (int i = 0; i < 30; ++i) g.templates.before.push_back(grid(16, 9, s++));
    for (int i = 0; i < 19; ++i) g.templates.cross.push_back(grid(16, 9, s++));
    for (int i = 0; i < 9; ++i) g.templates.after.push_back(grid(16, 9, s++));
    // Each gate gets the picture from lane 2, whatever its own lane, so a near-perfect cross score
    // is expected only there.
    g.templates.cross.push_back(extract_signature(f, viewports[1], 16));
    return g;
  };
  JudgeConfig config;
  config.altRoi = Roi{0.1, 0.1, 0.8, 0.8};
  for (uint32_t lane = 1; lane <= 3; ++lane) config.gates.push_back(make(lane, false, false));
  config.gates.push_back(make(1, true, false));
  config.gates.push_back(make(2, false, true));
  JudgeSession s = new_session(config);
  // Gates 0 to 2 form one set across the lanes; gate 3 with the prefilter and gate 4 with its own
  // templates each stand alone.
  ASSERT_EQ(s.twins.size(), 3u);
  EXPECT_EQ(s.twins[0], (std::vector<size_t>{0, 1, 2}));

  const std::vector<FrameEntry>& got = push_frame(s, f, 0);
  ASSERT_EQ(got.size(), config.gates.size());
  for (size_t i = 0; i < config.gates.size(); ++i) {
    SCOPED_TRACE("gate " + std::to_string(i));
    JudgeConfig alone;
    // The alternate region affects the scores, so the single-gate session needs it as well.
    alone.altRoi = config.altRoi;
    alone.gates = {config.gates[i]};
    JudgeSession own = new_session(alone);
    // The reference is scored directly, with no cache and no other gate, so nothing shared can
    // influence it.
    const GateScores want = score_gate(own.gates[0], f, own.gates[0].viewport);
    const GateFrame& a = got[i].frame;
    EXPECT_EQ(a.before, want.before);
    EXPECT_EQ(a.cross, want.cross);
    EXPECT_EQ(a.after, want.after);
    EXPECT_EQ(a.cols, want.cols);
    EXPECT_EQ(a.rows, want.rows);
  }
  EXPECT_NE(got[2].frame.rows, got[0].frame.rows);
  EXPECT_GT(got[1].frame.cross, 0.99);
}

}  // namespace
}  // namespace qx
