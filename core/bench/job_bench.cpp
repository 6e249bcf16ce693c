// The judge core module's hot call measured natively: one qx_session_push of a
// 1920 × 1080 frame through four lanes of six gates, including the FrameResult
// text, through the same export layer the module runs. The wasm figure of the
// same job comes from core/wasm/bench.mjs:
//   qx_job_bench --write-job job.qxjb          (writes the package, then benchmarks)
//   qx_job_bench --write-shared-job full.qxjb  (the full shared pools' package)
//   node core/wasm/bench.mjs qx_core.wasm job.qxjb
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bench/bench_fixtures.h"
#include "core/job_package.h"
#include "core/session_table.h"
#include "core/tests/job_writer.h"

namespace {

using namespace qx;

// The picture bench.mjs draws too: integer arithmetic only, so both are equal.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * w + x) * 4;
      const uint32_t v = ((x >> 3) * 3 + (y >> 3) * 2) % 200 + 20;
      px[i] = uint8_t(v);
      px[i + 1] = uint8_t(v / 2);
      px[i + 2] = uint8_t(255 - v);
      px[i + 3] = 255;
    }
  return px;
}

// Four quad lanes, six gates each. The default: templates as a pruned pool
// with the coarse prefilter gives them (40 before, 15 cross, 40 after), each
// lane its own. Shared: a race's full pools, 15 sample sets (1305 templates
// a gate), the same gate in every lane, no prefilter, as the page judges it.
std::vector<uint8_t> quad_job(bool shared = false) {
  JudgeJob job;
  job.roi = {0, 0, 1, 1};
  job.viewports = {{1, {0, 0, 960, 540}}, {2, {960, 0, 960, 540}}, {3, {0, 540, 960, 540}}, {4, {960, 540, 960, 540}}};
  JudgeParams p = qx::bench::race_params();
  p.coarsePrefilter = !shared;
  const int per_phase[3] = {shared ? 435 : 40, shared ? 435 : 15, shared ? 435 : 40};
  std::mt19937 rng(4);
  std::vector<TemplateSet> pools;
  for (uint32_t lane = 1; lane <= 4; ++lane)
    for (int gate = 0; gate < 6; ++gate) {
      JobGate g;
      g.lane = lane;
      g.viewport = lane - 1;
      g.id = "g";
      g.id += std::to_string(gate);
      g.label = "门";
      g.label += std::to_string(gate);
      g.kind = "middle";
      g.params = p;
      if (shared && lane > 1) {
        g.templates = pools[size_t(gate)];
      } else {
        for (int i = 0; i < per_phase[0]; ++i) g.templates.before.push_back(qx::bench::random_template(32, 18, rng));
        for (int i = 0; i < per_phase[1]; ++i) g.templates.cross.push_back(qx::bench::random_template(32, 18, rng));
        for (int i = 0; i < per_phase[2]; ++i) g.templates.after.push_back(qx::bench::random_template(32, 18, rng));
        if (shared) pools.push_back(g.templates);
      }
      job.gates.push_back(std::move(g));
    }
  return testing::write_job(job);
}

void push_quad(benchmark::State& state, bool shared) {
  const std::vector<uint8_t> package = quad_job(shared);
  const api::Addr job = api::alloc_block(uint32_t(package.size()));
  std::memcpy(api::bytes_at(job), package.data(), package.size());
  const uint32_t h = api::session_new(job, uint32_t(package.size()));
  api::free_block(job, uint32_t(package.size()));
  const std::vector<uint8_t> px = picture(1920, 1080);
  const api::Addr pixels = api::alloc_block(uint32_t(px.size()));
  std::memcpy(api::bytes_at(pixels), px.data(), px.size());
  double t = 0;
  // The first push prepares the templates for the frame grid; not measured.
  api::session_push(h, pixels, uint32_t(px.size()), 1920, 1080, t);
  for (auto _ : state) {
    t += 16.7;
    benchmark::DoNotOptimize(api::session_push(h, pixels, uint32_t(px.size()), 1920, 1080, t));
  }
  state.SetLabel(shared ? "4 lanes x 6 shared gates, 435/435/435 templates, no prefilter, with the result text"
                        : "4 lanes x 6 gates, 40/15/40 templates, with the result text");
  api::free_block(pixels, uint32_t(px.size()));
  api::session_free(h);
}

void BM_SessionPushQuad1080p(benchmark::State& state) { push_quad(state, false); }
BENCHMARK(BM_SessionPushQuad1080p)->Unit(benchmark::kMillisecond);
void BM_SessionPushSharedFullPools1080p(benchmark::State& state) { push_quad(state, true); }
BENCHMARK(BM_SessionPushSharedFullPools1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --write-job FILE (--write-shared-job FILE): the package bench.mjs runs in node.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const bool shared = std::strcmp(argv[i], "--write-shared-job") == 0;
    if ((shared || std::strcmp(argv[i], "--write-job") == 0) && i + 1 < argc) {
      const std::vector<uint8_t> package = quad_job(shared);
      std::FILE* f = std::fopen(argv[++i], "wb");
      if (!f || std::fwrite(package.data(), 1, package.size(), f) != package.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[i]);
        return 1;
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
