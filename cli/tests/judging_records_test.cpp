/*
 * Checks the bookkeeping behind the judging reports on hand-made values, without video or a child
 * process. One part feeds judge times into a histogram and reads its statistics; the other
 * compares recorded crossing marks with hits. reconcile_marks stores its outcome in each gate's
 * stats, and the JSON forms are built from there, so it has to run first. Marks are in seconds,
 * hits and differences in milliseconds.
 */
#include "cli/judging_records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"

namespace qx {
namespace {

TEST(JudgeTimes, HistogramAndStatistics) {
  JudgeTimeHistogram h = new_judge_time_histogram();
  EXPECT_EQ(json::write_pretty(judge_time_stats(h)),
            "{\n  \"avg\": 0,\n  \"max\": 0,\n  \"p95\": 0,\n  \"samples\": 0\n}");
  // Negative, NaN and infinite times are dropped, so three of six count. Bins are 0.1 ms apart and
  // take the nearest: 0.04 goes to bin 0, 0.06 to bin 1, and 600 is held in the last, 5000.
  for (double ms : {0.04, 0.06, 600.0, -1.0, std::nan(""), double(INFINITY)}) add_judge_time(h, ms);
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.bins[0], 1u);
  EXPECT_EQ(h.bins[1], 1u);
  EXPECT_EQ(h.bins[5000], 1u);
  json::Value s = judge_time_stats(h);
  // (0.04 + 0.06 + 600) / 3 = 200.033: average and maximum use the real time, while p95 is read
  // from the bins and stops at 500.
  EXPECT_EQ(s.find("avg")->number, 200.033);
  EXPECT_EQ(s.find("max")->number, 600);
  EXPECT_EQ(s.find("p95")->number, 500);  // target 3 is reached in the last bin
  // Negative zero is not below zero, so it counts where -1.0 did not.
  add_judge_time(h, -0.0);
  EXPECT_EQ(h.count, 4u);
}

LaneGateStats gate_with_hits(std::vector<double> hit_ms) {
  LaneGateStats s;
  s.gateId = "g1";
  s.gate = "起点门";
  for (double t : hit_ms) s.hits.push_back({t, 0.9, 0.2, PassVia::instant, true, {}});
  return s;
}

CrossMark mark(double t, std::optional<std::string> cache, std::optional<std::string> path,
               std::optional<std::string> name) {
  CrossMark m;
  m.mediaTime = t;
  m.cacheId = std::move(cache);
  m.videoPath = std::move(path);
  m.videoName = std::move(name);
  return m;
}

TEST(Marks, ReconciliationTable) {
  struct Case {
    const char* name;
    std::vector<double> hits;
    std::vector<CrossMark> marks;
    // 1 when all marks match, 0 when one does not, 2 when no mark belongs to this video; then the
    // stats get no marks entry.
    int result;
    std::vector<bool> matched;
    // Empty when no free hit is left. A nearest hit beyond tolerance still gives its distance:
    // 12800 - 12000 = 800, unmatched.
    std::vector<std::optional<int64_t>> delta;
    // Positions in hits, not times.
    std::vector<size_t> extras;
  } cases[] = {
      {"second mark finds no free hit", {10100}, {mark(10.0, {}, {}, "race.mp4"), mark(10.3, {}, {}, "race.mp4")}, 0,
       {true, false}, {100, std::nullopt}, {}},
      {"nearest hit beyond tolerance", {12800}, {mark(12.0, {}, {}, "race.mp4")}, 0, {false}, {800}, {0}},
      {"the nearer of two hits matches", {9800, 10050}, {mark(10.0, {}, {}, "race.mp4")}, 1, {true}, {50}, {0}},
      {"another video's marks are ignored", {10000}, {mark(10.0, "ffffffffffffffff", "/x/other.mp4", "other.mp4")}, 2,
       {}, {}, {}},
      {"cache id decides first", {10000}, {mark(10.0, "0123456789abcdef", {}, "other.mp4")}, 1, {true}, {0}, {}},
      {"path file name in another case", {10000}, {mark(10.0, "ffffffffffffffff", "D:/Videos/RACE.MP4", {})}, 1, {true},
       {0}, {}},
      {"marks are taken in time order", {30000, 10000},
       {mark(30.0, {}, {}, "race.mp4"), mark(10.0, {}, {}, "race.mp4")}, 1, {true, true}, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    Track track;
    track.crossMarks["g1"] = c.marks;
    std::vector<LaneGateStats> stats = {gate_with_hits(c.hits)};
    EXPECT_EQ(reconcile_marks(stats, track, "/videos/race.mp4", "0123456789abcdef", 500), c.result) << c.name;
    if (c.result == 2) {
      EXPECT_FALSE(stats[0].marks.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(stats[0].marks.has_value()) << c.name;
    const MarkReconciliation& r = *stats[0].marks;
    ASSERT_EQ(r.checks.size(), c.matched.size()) << c.name;
    for (size_t i = 0; i < r.checks.size(); ++i) {
      EXPECT_EQ(r.checks[i].matched, c.matched[i]) << c.name << " #" << i;
      EXPECT_EQ(r.checks[i].deltaMs, c.delta[i]) << c.name << " #" << i;
    }
    EXPECT_EQ(r.extras, c.extras) << c.name;
    EXPECT_EQ(r.passed, c.result == 1) << c.name;
  }
}

TEST(Marks, JsonForms) {
  Track track;
  track.crossMarks["g1"] = {mark(10.0, {}, {}, "race.mp4"), mark(20.0, {}, {}, "race.mp4")};
  std::vector<LaneGateStats> stats = {gate_with_hits({10120.4, 25000})};
  // The hit at 10120.4 is 120 ms from the first mark. The second mark's nearest is 5000 ms away,
  // over 500, so that hit is listed as extra as well.
  ASSERT_EQ(reconcile_marks(stats, track, "/videos/race.mp4", "", 500), 0);
  EXPECT_EQ(json::write_pretty(test_marks_json(stats[0])),
            R"({
  "extraMs": [
    25000
  ],
  "passed": false,
  "rows": [
    {
      "deltaMs": 120,
      "hitMs": 10120,
      "mediaTime": 10,
      "nearestMs": 10120,
      "ok": true
    },
    {
      "deltaMs": 5000,
      "hitMs": null,
      "mediaTime": 20,
      "nearestMs": 25000,
      "ok": false
    }
  ],
  "toleranceMs": 500
})");
  json::Value rows = run_marks_rows_json(stats);
  ASSERT_EQ(rows.items.size(), 1u);
  EXPECT_EQ(rows.items[0].find("gate")->text, "起点门");
  EXPECT_EQ(rows.items[0].find("marks")->items.size(), 2u);
}

}  // namespace
}  // namespace qx
