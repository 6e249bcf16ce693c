// Race-day inputs shared by the core benchmarks: the parameters a tuned track
// judges with and random templates of the usual grid.
#pragma once

#include <random>
#include <vector>

#include "core/params.h"
#include "core/signature.h"
#include "core/tests/helpers.h"

namespace qx::bench {

inline JudgeParams race_params() {
  JudgeParams p;
  p.cols = 32;
  p.maxCrossMs = 1200;
  p.cooldownMs = 800;
  p.crossThreshold = 0.62;
  p.leadMargin = 0.08;
  p.beforeCeiling = 0.9;
  p.afterCeiling = 0.9;
  p.exitMargin = 0.04;
  p.confirmFrames = 2;
  p.confirmContinuous = true;
  p.confirmWindowMs = 150;
  p.coarsePrefilter = true;
  p.temporalFallback = true;
  p.temporalWindowMs = 900;
  p.temporalSideLead = 0.05;
  return p;
}

// A template as read from a file: normalised, no remembered spread.
inline Signature random_template(uint32_t cols, uint32_t rows, std::mt19937& rng) {
  return testing::random_grid(cols, rows, rng);
}

}  // namespace qx::bench
