/*
 * Checks how one gate is scored against one synthetic frame, by a learned model when it is usable
 * and by template lists otherwise. Most cases build a gate through new_session, call score_gate
 * with a 64 by 36 picture and compare the scores, grids and flags that come back. A score of -1
 * stands for a list that was not scored, and a template grid of 0 for no reference template.
 */
#include "core/score.h"

#include <gtest/gtest.h>

#include "core/session.h"
#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::frame_pixels;
using testing::view;

std::vector<uint8_t> stripes(uint32_t w, uint32_t h, uint32_t period) {
  // A checkerboard with cells of period pixels, which must not be 0. With period 4, pixel (4, 0)
  // gives 1 + 0, odd, so 200; pixel (4, 4) gives 1 + 1, even, so 40.
  return frame_pixels(w, h, [=](uint32_t x, uint32_t y) { return ((x / period + y / period) % 2) ? 200 : 40; });
}

GateRuntime runtime_with(JudgeParams p, TemplateSet t, std::optional<Discriminator> d = std::nullopt) {
  JudgeConfig c;
  GateConfig g;
  g.params = p;
  g.templates = std::move(t);
  g.discriminator = std::move(d);
  g.viewport = {0, 0, 64, 36};
  c.gates.push_back(std::move(g));
  // Going through new_session gives the gate the same preparation as in a real session; the gate
  // is then moved out before the temporary session ends.
  return std::move(new_session(std::move(c)).gates[0]);
}

TEST(ScoreGate, RoiInViewportHasAOnePixelFloor) {
  // x = 100 + 0.25 * 640 = 260 and y = 50 + 0.5 * 360 = 230. The height would be 0.001 * 360 =
  // 0.36, so the floor lifts it to 1.
  Rect r = roi_in_viewport({100, 50, 640, 360}, {0.25, 0.5, 0.5, 0.001});
  EXPECT_EQ(r.x, 260);
  EXPECT_EQ(r.y, 230);
  EXPECT_EQ(r.w, 320);
  EXPECT_EQ(r.h, 1);
}

TEST(ScoreGate, LearnedModelOnlyWhenUsable) {
  JudgeParams p = testing::plain_params();
  p.useLearned = true;
  Discriminator d;
  d.cols = 16;
  d.rows = 9;
  d.threshold = 0.25;
  // One weight short of 16 * 9 = 144, so the model is refused and the threshold falls back to the
  // one in the params.
  d.weights.assign(143, 0.01);
  GateRuntime broken = runtime_with(p, {{}, {testing::grid(16, 9, 1)}, {}}, d);
  EXPECT_EQ(learned_model(broken), nullptr);
  EXPECT_EQ(gate_threshold(broken), p.crossThreshold);

  d.weights.assign(144, 0.01);
  p.sequenceMode = true;
  GateRuntime good = runtime_with(p, {{}, {testing::grid(16, 9, 1)}, {}}, d);
  ASSERT_NE(learned_model(good), nullptr);
  EXPECT_EQ(gate_threshold(good), 0.25);
  EXPECT_FALSE(sequence_active(good));  // a usable model switches sequence mode off

  auto px = frame_pixels(64, 36, [](uint32_t x, uint32_t y) { return x * 3 + y; });
  GateScores s = score_gate(good, view(px, 64, 36), {0, 0, 64, 36});
  EXPECT_EQ(s.before, -1);
  EXPECT_EQ(s.after, -1);
  EXPECT_EQ(s.templateCols, 0u);
  EXPECT_FALSE(s.mismatch);
  // ok holds although cross is about 0 and the threshold is 0.25, so it does not mean that the
  // threshold was reached.
  EXPECT_TRUE(s.ok);
  // Uniform weights sum the normalised values, which is 0 up to rounding.
  EXPECT_NEAR(s.cross, 0, 1e-9);
}

TEST(ScoreGate, TemplatePathReportsGridsAgainstTheReferenceTemplate) {
  JudgeParams p = testing::plain_params();
  p.cols = 16;
  auto px = stripes(64, 36, 4);
  FrameView f = view(px, 64, 36);
  Signature frame_sig = extract_signature(f, {0, 0, 64, 36}, 16);

  // With no cross template the before template serves as the reference. The frame's own grid is 16
  // by 9, since 16 * 36 / 64 = 9, and so differs from 8 by 4.
  GateRuntime before_only = runtime_with(p, {{testing::grid(8, 4, 1)}, {}, {}});
  GateScores a = score_gate(before_only, f, {0, 0, 64, 36});
  EXPECT_EQ(a.templateCols, 8u);
  EXPECT_EQ(a.templateRows, 4u);
  EXPECT_EQ(a.cols, 16u);
  EXPECT_EQ(a.rows, 9u);
  EXPECT_TRUE(a.mismatch);

  GateRuntime exact = runtime_with(p, {{}, {frame_sig}, {}});
  GateScores b = score_gate(exact, f, {0, 0, 64, 36});
  EXPECT_NEAR(b.cross, 1, 1e-12);
  EXPECT_FALSE(b.mismatch);
  EXPECT_EQ(b.before, -1);

  GateRuntime none = runtime_with(p, {});
  GateScores c = score_gate(none, f, {0, 0, 64, 36});
  EXPECT_EQ(c.templateCols, 0u);
  EXPECT_FALSE(c.mismatch);
}

TEST(ScoreGate, AlternateRegionWinsOnSignalOrStrictlyBetterLead) {
  JudgeParams p = testing::plain_params();
  // Left half flat, right half striped.
  auto px = frame_pixels(64, 36, [](uint32_t x, uint32_t y) { return x < 32 ? 90 : x * 3 + y * 2; });
  FrameView f = view(px, 64, 36);
  JudgeConfig c;
  c.roi = {0, 0, 0.4, 1};
  c.altRoi = Roi{0.6, 0, 0.4, 1};
  // The template is cut from the alternate region, so only that region can score 1; the main
  // region ends at x = 25.6, inside the flat half.
  Signature right = extract_signature(f, roi_in_viewport({0, 0, 64, 36}, *c.altRoi), p.cols);
  GateConfig g;
  g.params = p;
  g.templates.cross = {right};
  g.viewport = {0, 0, 64, 36};
  c.gates.push_back(g);
  JudgeSession s = new_session(c);
  GateScores sc = score_gate(s.gates[0], f, {0, 0, 64, 36});
  EXPECT_TRUE(sc.ok);
  EXPECT_GE(sc.cross, 1 - 1e-12);

  // Both regions the same: equal leads keep the main region.
  c.altRoi = c.roi;
  JudgeSession same = new_session(c);
  GateScores main_only = score_gate(same.gates[0], f, {0, 0, 64, 36});
  // Both regions are now the flat one, so there is no signal to win on.
  EXPECT_FALSE(main_only.ok);
}

TEST(ScoreGate, SharedSignaturesGiveTheSameScores) {
  JudgeParams p = testing::plain_params();
  auto px = stripes(64, 36, 3);
  FrameView f = view(px, 64, 36);
  GateRuntime g = runtime_with(p, {{testing::grid(16, 9, 2)}, {testing::grid(16, 9, 3)}, {testing::grid(12, 9, 4)}});
  FrameSignatureCache cache;
  GateScores a = score_gate(g, f, {0, 0, 64, 36});
  GateScores b = score_gate(g, f, {0, 0, 64, 36}, &cache);
  // The second call with the same cache checks reuse of what the first one left there.
  GateScores c = score_gate(g, f, {0, 0, 64, 36}, &cache);
  EXPECT_EQ(a.before, b.before);
  EXPECT_EQ(a.cross, b.cross);
  EXPECT_EQ(a.after, c.after);
}

}  // namespace
}  // namespace qx
