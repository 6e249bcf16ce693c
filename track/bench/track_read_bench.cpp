// The track reader at race-day size: a track of six gates whose sample pools
// are full (15 sets of 87 samples, 1305 templates a gate) and whose gates hold
// the same templates, written as qx-cli writes it (some 300 MB), then read
// back by load_track. The file is made once in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/files.h"
#include "track/track_file.h"

namespace {

using namespace qx;

// Fills a 32 by 18 grid, 576 values. The generator comes by reference so that each call goes on in
// the sequence; a copy would give the same signature every time.
Signature random_signature(std::mt19937& rng) {
  std::normal_distribution<double> z(0, 1);
  Signature s;
  s.cols = 32;
  s.rows = 18;
  s.gray.resize(size_t(s.cols) * s.rows);
  for (double& v : s.gray) v = z(rng);
  return s;
}

// The fixed seed makes repeated builds alike. Each signature is stored twice, in the gate's lists
// and in its pool: 6 gates of 1305 samples make 15660 signatures, or about 9 million numbers.
Track race_track() {
  std::mt19937 rng(7);
  Track t;
  t.name = "bench6";
  for (int g = 0; g < 6; ++g) {
    Gate gate;
    gate.id = "g" + std::to_string(g + 1);
    gate.label = "门" + std::to_string(g + 1);
    std::vector<Sample> pool;
    for (int set = 0; set < 15; ++set) {
      // A crossing's samples as sample takes them: 40 before, 7 cross, 40 after.
      const std::pair<Phase, int> phases[] = {{Phase::before, 40}, {Phase::cross, 7}, {Phase::after, 40}};
      for (auto [phase, n] : phases)
        for (int k = 0; k < n; ++k) {
          Sample s;
          s.phase = phase;
          s.setIndex = set;
          s.signature = random_signature(rng);
          s.videoPath = "/videos/single.mp4";
          s.videoId = "single.mp4";
          // For set 2, gate 1 and k 30 this gives 26.4 + 2.2 + 0.5 = 29.1 seconds. The count k
          // starts again at 0 in each phase.
          s.mediaTime = set * 13.2 + g * 2.2 + k / 60.0;
          s.gapSeconds = 0.3;
          std::vector<Signature>& list = phase == Phase::before ? gate.signatures.before
                                         : phase == Phase::cross ? gate.signatures.cross
                                                                 : gate.signatures.after;
          // The gate's list takes its copy before the sample is moved into the pool on the next
          // line; the other way round it would copy a moved-from signature.
          list.push_back(s.signature);
          pool.push_back(std::move(s));
        }
    }
    // The pool is filed under the gate's id before the gate is moved away, since the id can't be
    // relied on after that.
    t.samples[gate.id] = std::move(pool);
    t.gates.push_back(std::move(gate));
  }
  return t;
}

// The path is worked out once per process, and a file already there is used as it is, even from an
// earlier run. After a change to race_track or to the track format, delete the file, or the
// benchmarks go on reading the old data.
const std::string& track_file() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "qx_track_read_bench.race").string();
    if (!std::filesystem::exists(p)) {
      std::string text = json::write_pretty(track_to_json(race_track()));
      // Written under another name and renamed when complete, so that a run cut short can't leave
      // a partial file which the exists check would accept.
      std::string part = p + ".part";
      std::FILE* f = std::fopen(part.c_str(), "wb");
      // The result of fclose counts too, because buffered data may fail to reach the disk only
      // then.
      if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", part.c_str());
        std::exit(1);
      }
      std::filesystem::rename(part, p);
    }
    return p;
  }();
  return path;
}

// The path is fetched before the loop, so making the file on first use is not timed.
void BM_ReadText(benchmark::State& state) {
  const std::string& path = track_file();
  for (auto _ : state) {
    auto text = read_track_text(path);
    benchmark::DoNotOptimize(text);
    state.SetBytesProcessed(state.bytes_processed() + int64_t(text->size()));
  }
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text is read once outside the loop, which leaves the JSON parsing alone in the measured
// time.
void BM_ParseJson(benchmark::State& state) {
  auto text = read_track_text(track_file());
  for (auto _ : state) {
    auto parsed = json::parse(*text);
    benchmark::DoNotOptimize(parsed);
    state.SetBytesProcessed(state.bytes_processed() + int64_t(text->size()));
  }
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// Goes from text to finished track without touching the disk, so comparing it with BM_ParseJson
// shows what building the track adds.
void BM_ParseTrackText(benchmark::State& state) {
  auto text = read_track_text(track_file());
  for (auto _ : state) {
    auto track = parse_track_text(*text);
    benchmark::DoNotOptimize(track);
    state.SetBytesProcessed(state.bytes_processed() + int64_t(text->size()));
  }
}
BENCHMARK(BM_ParseTrackText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tree to the track alone, the number lists as the reader parses them.
void BM_TrackFromTree(benchmark::State& state) {
  auto text = read_track_text(track_file());
  json::ParseOptions options;
  options.number_arrays = true;
  options.threads = 8;
  // The tree is built before timing starts and reused by each iteration.
  auto parsed = json::parse(*text, options);
  for (auto _ : state) {
    auto track = track_from_json(parsed.value);
    benchmark::DoNotOptimize(track);
  }
}
// Wall time matters where work may run on several threads, as the default CPU time covers the main
// thread alone.
BENCHMARK(BM_TrackFromTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTrack(benchmark::State& state) {
  const std::string& path = track_file();
  for (auto _ : state) {
    auto track = load_track(path);
    if (!track) state.SkipWithError(track.error().c_str());
    benchmark::DoNotOptimize(track);
    // The loaded track doesn't carry its text, so the byte count comes from the file's size.
    state.SetBytesProcessed(state.bytes_processed() + int64_t(std::filesystem::file_size(path)));
  }
}
BENCHMARK(BM_LoadTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
