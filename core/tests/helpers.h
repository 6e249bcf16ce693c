// Small builders shared by the core tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/session.h"
#include "core/signature.h"

namespace qx::testing {

// Parameters that make each rule easy to reason about in a table of frames.
inline JudgeParams plain_params() {
  JudgeParams p;
  p.cols = 16;
  p.maxCrossMs = 1200;
  p.cooldownMs = 800;
  p.crossThreshold = 0.6;
  p.leadMargin = 0.1;
  p.beforeCeiling = 1;
  p.afterCeiling = 1;
  p.exitMargin = 0.05;
  p.crossOffsetMs = 0;
  p.eventPeak = true;
  p.confirmFrames = 1;
  p.confirmContinuous = true;
  p.confirmWindowMs = 150;
  p.sequenceWindowMs = 600;
  p.seqBeforeFrames = 3;
  p.seqBeforeThreshold = 0.5;
  p.seqCrossFrames = 2;
  p.seqCrossThreshold = 0.5;
  p.seqCloseMs = 400;
  p.temporalWindowMs = 1000;
  p.temporalSideLead = 0.05;
  return p;
}

// A random grid as read from a file: normalised, no remembered spread.
inline Signature random_grid(uint32_t cols, uint32_t rows, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(0, 1);
  std::vector<double> v(static_cast<size_t>(cols) * rows);
  for (double& x : v) x = d(rng);
  Signature s = signature_from_gray(cols, rows, std::move(v));
  s.spread.reset();
  return s;
}

inline Signature grid(uint32_t cols, uint32_t rows, uint32_t seed) {
  std::mt19937 rng(seed);
  return random_grid(cols, rows, rng);
}

// A session of one gate with one cross template, for driving update_gate.
inline JudgeSession one_gate(const JudgeParams& p, uint32_t cross_templates = 1) {
  JudgeConfig c;
  GateConfig g;
  g.id = "g1";
  g.label = "门1";
  g.kind = "start";
  g.params = p;
  for (uint32_t i = 0; i < cross_templates; ++i) g.templates.cross.push_back(grid(16, 9, 100 + i));
  g.viewport = {0, 0, 160, 90};
  c.gates.push_back(std::move(g));
  return new_session(std::move(c));
}

struct Row {
  double t, before, cross, after;
  bool signal = true;
};

inline GateScores scores_of(const Row& r) {
  GateScores s;
  s.before = r.before;
  s.cross = r.cross;
  s.after = r.after;
  s.ok = r.signal;
  return s;
}

// Drives the gate through the rows; returns the passes in order.
inline std::vector<GatePass> drive(GateRuntime& g, const std::vector<Row>& rows, double rival = -1) {
  std::vector<GatePass> out;
  for (const Row& r : rows)
    if (auto p = update_gate(g, scores_of(r), r.t, rival)) out.push_back(*p);
  return out;
}

// An RGBA frame filled by f(x, y) -> gray level.
template <class F>
std::vector<uint8_t> frame_pixels(uint32_t w, uint32_t h, F f) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = static_cast<uint8_t>(f(x, y));
      size_t i = (static_cast<size_t>(y) * w + x) * 4;
      px[i] = px[i + 1] = px[i + 2] = v;
      px[i + 3] = 255;
    }
  return px;
}

inline FrameView view(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  return FrameView{px.data(), px.size(), w, h};
}

}  // namespace qx::testing
