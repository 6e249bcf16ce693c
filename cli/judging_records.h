// What the judging runs (sample, test, run) share: the per-lane-and-gate
// record their reports are made of, the session set-up over the judged gates,
// the per-frame bookkeeping, the judge-time histogram and the reconciliation of
// hits with the track's cross marks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session.h"
#include "json/json.h"
#include "track/track_file.h"

namespace qx {

struct HitRecord {
  double time = 0;  // ms, the pass's crossing time
  double confidence = 0;
  double lead = 0;  // the pass's r2
  PassVia via = PassVia::instant;
  bool accepted = true;
  std::string reason;
  double cross = 0;  // the peak's cross score: the model's own score for a gate judged by its model
};

struct NearMiss {
  bool sequence = false;
  std::string reason;
  double gap = 0;
  double time = 0;  // ms
  double cross = 0, lead = 0, before = 0, after = 0;
  uint32_t beforeHits = 0, crossHits = 0;
  double elapsedMs = 0;
  uint32_t seqBeforeFrames = 0, seqCrossFrames = 0;
  double sequenceWindowMs = 0;
  std::optional<double> threshold;  // the learned model's, when the gate is judged by it
};

struct TraceRow {
  double time = 0;  // ms
  double before = 0, cross = 0, after = 0, lead = 0;
  GateState phase = GateState::idle;
  bool ok = false, seq = false, noSignal = false;
};

struct MarkCheck {
  CrossMark mark;
  bool matched = false;
  std::optional<size_t> matchedHit;
  std::optional<size_t> nearestHit;
  std::optional<int64_t> deltaMs;
  bool ok = false;
};

struct MarkReconciliation {
  std::vector<MarkCheck> checks;
  std::vector<size_t> extras;
  double toleranceMs = 500;
  bool passed = true;
};

inline constexpr size_t kMaxKeptRows = 20000;

struct LaneGateStats {
  std::string gateId, gate, kind;
  bool enabled = true;
  size_t position = 1;  // 1-based place among the judged gates
  uint32_t lane = 1;
  std::string templates;  // the template source text
  size_t templateCount = 0;
  JudgeParams params;
  // A gate judged by its learned model passes on the model's score against
  // this threshold; its templates' thresholds and lead margin play no part.
  std::optional<double> modelThreshold;
  uint64_t frames = 0;
  uint32_t entered = 0;
  GateState lastPhase = GateState::idle;
  double maxCross = -1;
  double maxCrossMs = 0;
  std::vector<HitRecord> hits;
  std::vector<double> qualified;  // test only
  std::vector<TraceRow> trace;    // test only
  std::optional<NearMiss> miss;   // test only
  std::optional<MarkReconciliation> marks;
};

// A lane's rectangle in frame pixels.
struct LaneRect {
  uint32_t lane = 1;
  Rect rect;
};

struct JudgeSetup {
  JudgeConfig config;
  std::vector<LaneGateStats> stats;     // one per config gate, same order
  std::vector<std::string> unusable;    // labels of gates without templates, first-seen order, once each
};

// One GateConfig per lane and usable judged gate (lane by lane, gates in the
// given order). `gates` are positions in track.gates.
JudgeSetup build_judge_config(const Track& track, const std::vector<LaneRect>& lanes, const std::vector<size_t>& gates,
                              bool enabled_only, const Roi& roi, const std::optional<Roi>& alt_roi);

// The common per-frame bookkeeping of one pushed frame (time in ms).
void record_frame(std::vector<LaneGateStats>& stats, const std::vector<FrameEntry>& entries, double t_ms);

// ---- Judge-time statistics ----

struct JudgeTimeHistogram {
  std::vector<uint32_t> bins = std::vector<uint32_t>(5001, 0);
  uint64_t count = 0;
  double total = 0;
  double max = 0;
};
JudgeTimeHistogram new_judge_time_histogram();
void add_judge_time(JudgeTimeHistogram& h, double ms);
json::Value judge_time_stats(const JudgeTimeHistogram& h);

// ---- Mark reconciliation ----

// The outcome of reconciling hits with the cross marks of one video. Plain
// (not scoped) so the verdict still compares with the values callers stored.
enum MarksVerdict : int {
  marks_failed = 0,  // some mark found no hit within the tolerance
  marks_passed = 1,  // every mark matched a hit
  no_marks = 2,      // no lane and gate had marks of this video
};

// Fills the reconciliation of every lane and gate with marks of the video.
MarksVerdict reconcile_marks(std::vector<LaneGateStats>& stats, const Track& track, const std::string& video_path,
                             const std::string& cache_id, double tolerance_ms);
bool mark_belongs_to_video(const CrossMark& mark, const std::string& video_name, const std::string& cache_id);

void print_marks_report(const std::vector<LaneGateStats>& stats, double tolerance_ms);
json::Value test_marks_json(const LaneGateStats& s);
// A hit as the JSON reports list it: atMs, via, confidence, lead.
json::Value hit_json(const HitRecord& h);
json::Value run_marks_rows_json(const std::vector<LaneGateStats>& stats);

}  // namespace qx
