// Figures for the judging core's hot paths at race-day sizes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/score.h"
#include "core/session.h"
#include "core/signature.h"
#include "core/templates.h"
#include "core/bench/bench_fixtures.h"

namespace {

using namespace qx;
using qx::bench::race_params;
using qx::bench::random_template;

// Times signature extraction, the scoring of a single gate, and the judging of whole frames one by
// one or in batches. Pictures and templates come from generators with fixed seeds, so repeated
// runs of one build work on the same input. Setup stays outside the timed loops, and the session
// benchmarks for four lanes also push one frame beforehand. Their clock then advances 16.7 ms per
// frame, because judging depends on time as well as on scores.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  std::mt19937 rng(seed);
  uint32_t a = rng() % 7 + 1, b = rng() % 5 + 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Widening to size_t before multiplying keeps the byte offset from wrapping at 32 bits on
      // large pictures.
      size_t i = (size_t(y) * w + x) * 4;
      // Integer division makes flat blocks of 8 × 8 pixels with values from 20 to 219. With a = 3
      // and b = 2, the pixel at (16, 8) gives 2·3 + 1·2 + 20 = 28, so its bytes are 28, 14, 227,
      // 255.
      uint8_t v = uint8_t((x / 8 * a + y / 8 * b) % 200 + 20);
      px[i] = v;
      px[i + 1] = uint8_t(v / 2);
      px[i + 2] = uint8_t(255 - v);
      px[i + 3] = 255;
    }
  return px;
}

void BM_ExtractSignature1080p(benchmark::State& state) {
  auto px = picture(1920, 1080, 1);
  FrameView f{px.data(), px.size(), 1920, 1080};
  // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(extract_signature(f, {0, 0, 1920, 1080}, 32));
}
BENCHMARK(BM_ExtractSignature1080p);

// Only cross templates are filled in, so the argument, 40 or 1400, is the whole template load of
// the gate.
void BM_ScoreGate(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  std::mt19937 rng(2);
  JudgeConfig c;
  GateConfig g;
  g.params = race_params();
  g.viewport = {0, 0, 1920, 1080};
  for (size_t i = 0; i < count; ++i) g.templates.cross.push_back(random_template(32, 18, rng));
  c.gates.push_back(std::move(g));
  JudgeSession s = new_session(std::move(c));
  auto px = picture(1920, 1080, 3);
  FrameView f{px.data(), px.size(), 1920, 1080};
  for (auto _ : state) benchmark::DoNotOptimize(score_gate(s.gates[0], f, s.gates[0].viewport));
  state.SetLabel(std::to_string(count) + " cross templates, coarse prefilter");
}
BENCHMARK(BM_ScoreGate)->Arg(40)->Arg(1400);

// The same score computed from scratch (templates resampled and feature grids
// derived on every call), for comparison with the session's prepared form.
void BM_BestTemplateScoreUnprepared(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  // The seeds, the grid size and the order of drawing match BM_ScoreGate, so both score the same
  // picture against the same templates. Change them in both places or the comparison loses its
  // meaning.
  std::mt19937 rng(2);
  std::vector<Signature> list;
  for (size_t i = 0; i < count; ++i) list.push_back(random_template(32, 18, rng));
  auto px = picture(1920, 1080, 3);
  FrameView f{px.data(), px.size(), 1920, 1080};
  Signature s = extract_signature(f, {0, 0, 1920, 1080}, 32);
  for (auto _ : state) benchmark::DoNotOptimize(best_template_score(s, list, true));
}
BENCHMARK(BM_BestTemplateScoreUnprepared)->Arg(40)->Arg(1400);

// Four lanes of a quad picture, six gates each, with before, cross and after
// templates per gate and the coarse prefilter flag. 40/15/40 with the
// prefilter is a tuned track; 600/105/600 without it (the default) is every
// gate's pool full at 15 sample sets.
JudgeSession quad_session(int before, int cross, int after, bool coarse) {
  // One generator feeds all 24 gates, so each draws its own templates. At 600/105/600 that is 1305
  // per gate and 31,320 in the session.
  std::mt19937 rng(4);
  JudgeConfig c;
  const Rect lanes[4] = {{0, 0, 960, 540}, {960, 0, 960, 540}, {0, 540, 960, 540}, {960, 540, 960, 540}};
  for (uint32_t lane = 1; lane <= 4; ++lane)
    for (int gate = 0; gate < 6; ++gate) {
      GateConfig g;
      g.id = "g" + std::to_string(gate);
      g.lane = lane;
      g.params = race_params();
      g.params.coarsePrefilter = coarse;
      // Lanes are numbered from 1, the rectangles from 0.
      g.viewport = lanes[lane - 1];
      for (int i = 0; i < before; ++i) g.templates.before.push_back(random_template(32, 18, rng));
      for (int i = 0; i < cross; ++i) g.templates.cross.push_back(random_template(32, 18, rng));
      for (int i = 0; i < after; ++i) g.templates.after.push_back(random_template(32, 18, rng));
      c.gates.push_back(std::move(g));
    }
  return new_session(std::move(c));
}

// Reads the first four arguments only, so a benchmark with a batch size must append it itself.
std::string quad_label(const benchmark::State& state) {
  return "4 lanes x 6 gates, " + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)) + "/" +
         std::to_string(state.range(2)) + " templates" + (state.range(3) ? ", coarse prefilter" : "");
}

void BM_PushFrameQuad(benchmark::State& state) {
  JudgeSession s = quad_session(int(state.range(0)), int(state.range(1)), int(state.range(2)), state.range(3));
  auto px = picture(1920, 1080, 5);
  FrameView f{px.data(), px.size(), 1920, 1080};
  double t = 0;
  push_frame(s, f, t);  // prepares the templates for the frame grid; not measured
  for (auto _ : state) {
    t += 16.7;
    benchmark::DoNotOptimize(push_frame(s, f, t));
  }
  state.SetLabel(quad_label(state));
}
BENCHMARK(BM_PushFrameQuad)->Args({40, 15, 40, 1})->Args({600, 105, 600, 0})->Unit(benchmark::kMillisecond);

// The same frames judged in batches of range(4); frames per second in items_per_second.
void BM_JudgeBatchQuad(benchmark::State& state) {
  JudgeSession s = quad_session(int(state.range(0)), int(state.range(1)), int(state.range(2)), state.range(3));
  const size_t size = size_t(state.range(4));
  std::vector<std::vector<uint8_t>> pictures;
  // Each picture of a batch has its own seed: a batch of 8 uses 5 to 12.
  for (size_t k = 0; k < size; ++k) pictures.push_back(picture(1920, 1080, 5 + uint32_t(k)));
  FrameBatch batch;
  std::vector<GateScores> scores;
  double t = 0;
  push_frame(s, FrameView{pictures[0].data(), pictures[0].size(), 1920, 1080}, t);
  for (auto _ : state) {
    for (const auto& px : pictures) add_frame(s, batch, FrameView{px.data(), px.size(), 1920, 1080});
    score_batch(s, batch, scores);
    // Scores lie frame after frame with one entry per gate, so with 24 gates frame 2 starts at
    // entry 48. The frames are judged in order, and t grows inside the call to give each its own
    // time.
    for (size_t k = 0; k < size; ++k) benchmark::DoNotOptimize(judge_scores(s, scores.data() + k * s.gates.size(), t += 16.7));
  }
  // One iteration judges a full batch, so 10 iterations of 8 count as 80 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(size));
  state.SetLabel(quad_label(state) + ", batches of " + std::to_string(size));
}
BENCHMARK(BM_JudgeBatchQuad)->Args({600, 105, 600, 0, 4})->Args({600, 105, 600, 0, 8})->Args({600, 105, 600, 0, 16})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
