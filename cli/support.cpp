/*
 * Turns a track's gates into the judge's configuration, then keeps the books on what the judging
 * yields. The configuration and a vector of per-lane gate statistics are built together, and index
 * k must mean the same gate and lane in both, because frame results are later matched to
 * statistics by index alone. Recording a frame appends passes as hits; reconciling marks reads
 * those hits, so it belongs after the last frame. The judge-time histogram stands apart from this
 * flow.
 */
#include "cli/support.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/base.h"
#include "track/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

std::string lower_file_name(const std::string& path) {
  return unicode_lower(std::filesystem::path(path).filename().string());
}

}  // namespace

JudgeSetup build_judge_config(const Track& track, const std::vector<LaneRect>& lanes, const std::vector<size_t>& gates,
                              bool enabled_only, const Roi& roi, const std::optional<Roi>& alt_roi) {
  JudgeSetup out;
  out.config.roi = roi;
  out.config.alt_roi = alt_roi;
  for (const LaneRect& lane : lanes) {
    // Counts skipped gates too, so a gate keeps its place in the selection: if the second of three
    // is unusable, the third still has position 3.
    size_t position = 0;
    for (size_t index : gates) {
      ++position;
      const Gate& gate = track.gates[index];
      if (enabled_only && !gate.enabled) continue;
      TemplateSource source = choose_template_source(gate, gate_sample_pool(track, gate.id));
      bool usable = !source.templates.cross.empty() || (gate.sim.useLearned && gate.discriminator);
      if (!usable) {
        // The gate loop runs once per lane, so an unusable gate comes up again for each; its label
        // is listed once.
        if (std::find(out.unusable.begin(), out.unusable.end(), gate.label) == out.unusable.end())
          out.unusable.push_back(gate.label);
        continue;
      }
      // The track holds the three counts as whole unsigned 32-bit numbers already.
      JudgeParams params = judge_params(track, gate);

      LaneGateStats st;
      st.gateId = gate.id;
      st.gate = gate.label;
      st.kind = std::string(gate_kind_word(gate.kind));
      st.enabled = gate.enabled;
      st.position = position;
      st.lane = lane.lane;
      st.templates = std::string(source.word);
      st.templateCount = template_count(source.templates);
      st.params = params;
      out.stats.push_back(std::move(st));

      GateConfig gc;
      gc.id = gate.id;
      gc.label = gate.label;
      gc.kind = std::string(gate_kind_word(gate.kind));
      // This move empties the source, so the template count above has to be taken first.
      gc.templates = std::move(source.templates);
      gc.params = params;
      gc.discriminator = gate.discriminator;
      gc.viewport = lane.rect;
      gc.lane = lane.lane;
      out.config.gates.push_back(std::move(gc));
    }
  }
  return out;
}

void record_frame(std::vector<LaneGateStats>& stats, const std::vector<FrameEntry>& entries, double t_ms) {
  for (size_t k = 0; k < entries.size() && k < stats.size(); ++k) {
    LaneGateStats& s = stats[k];
    const GateFrame& f = entries[k].frame;
    s.frames += 1;
    // Counts transitions, not frames: five approaching frames in a row add one entry.
    if (f.phase == GateState::approaching && s.lastPhase != GateState::approaching) s.entered += 1;
    s.lastPhase = f.phase;
    // The strict comparison keeps the time of the first frame to reach the peak, and a NaN score
    // never replaces it.
    if (f.cross > s.maxCross) {
      s.maxCross = f.cross;
      s.maxCrossMs = t_ms;
    }
    if (entries[k].pass) {
      const GatePass& p = *entries[k].pass;
      s.hits.push_back({p.at, p.confidence, p.r2, p.via, true, {}});
    }
  }
}

JudgeTimeHistogram new_judge_time_histogram() { return JudgeTimeHistogram{}; }

// Bins are a tenth of a millisecond wide: 12.34 ms gives 123.4 and lands in bin 123. Anything
// rounding above 5000 shares bin 5000, while the total and maximum keep the real value.
void add_judge_time(JudgeTimeHistogram& h, double ms) {
  if (!std::isfinite(ms) || ms < 0) return;  // -0 passes: it is not below 0
  double bin = round_half_away(10 * ms);
  size_t k = bin > 5000 ? 5000 : static_cast<size_t>(bin);
  h.bins[k] += 1;
  h.count += 1;
  h.total += ms;
  if (ms > h.max) h.max = ms;
}

// Expects `video_name` as a lower-cased bare file name, since the mark's own names are lower-cased
// before comparing. One match is enough, so a differing cache id doesn't rule out a match by name.
bool mark_belongs_to_video(const CrossMark& mark, const std::string& video_name, const std::string& cache_id) {
  if (!cache_id.empty() && mark.cacheId && !mark.cacheId->empty() && *mark.cacheId == cache_id) return true;
  if (mark.videoPath) {
    std::string name = lower_file_name(*mark.videoPath);
    if (!name.empty() && name == video_name) return true;
  }
  if (mark.videoName) {
    std::string name = unicode_lower(*mark.videoName);
    if (!name.empty() && name == video_name) return true;
  }
  return false;
}

// Returns 2 when no mark belongs to this video, 1 when every check passed and 0 otherwise. Extra
// hits are listed but don't change the result.
int reconcile_marks(std::vector<LaneGateStats>& stats, const Track& track, const std::string& video_path,
                    const std::string& cache_id, double tolerance_ms) {
  const std::string video_name = lower_file_name(video_path);
  bool any = false, all_matched = true;
  for (LaneGateStats& s : stats) {
    auto it = track.crossMarks.find(s.gateId);
    if (it == track.crossMarks.end()) continue;
    std::vector<CrossMark> marks;
    for (const CrossMark& m : it->second)
      if (mark_belongs_to_video(m, video_name, cache_id)) marks.push_back(m);
    if (marks.empty()) continue;
    // Matching is greedy, so order matters: earlier marks claim their hits first.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const CrossMark& a, const CrossMark& b) { return a.mediaTime < b.mediaTime; });
    any = true;

    MarkReconciliation r;
    r.toleranceMs = tolerance_ms;
    std::vector<bool> used(s.hits.size(), false);
    for (CrossMark& m : marks) {
      MarkCheck c;
      double best = std::numeric_limits<double>::infinity();
      for (size_t h = 0; h < s.hits.size(); ++h) {
        if (used[h]) continue;
        double d = std::fabs(s.hits[h].time / 1000 - m.mediaTime);
        // The first free hit is taken whatever its distance; on a tie the earlier index stays.
        if (!c.nearestHit || d < best) {
          c.nearestHit = h;
          best = d;
        }
      }
      if (c.nearestHit) {
        // Positive means the hit came after the mark. A hit at 12400 ms against a mark at 12.0 s
        // gives 400, and a tolerance of 500 accepts it. The test below uses the unrounded
        // distance.
        double delta = std::floor((s.hits[*c.nearestHit].time / 1000 - m.mediaTime) * 1000 + 0.5);
        c.deltaMs = static_cast<int64_t>(delta);
        if (tolerance_ms / 1000 >= best) {
          c.matched = true;
          c.matchedHit = c.nearestHit;
          // Only a match uses up the hit; one that was merely nearest stays free for later marks.
          used[*c.nearestHit] = true;
        }
      }
      c.ok = c.matched;
      r.passed = r.passed && c.ok;
      c.mark = std::move(m);
      r.checks.push_back(std::move(c));
    }
    for (size_t h = 0; h < s.hits.size(); ++h)
      if (!used[h]) r.extras.push_back(h);
    all_matched = all_matched && r.passed;
    s.marks = std::move(r);
  }
  if (!any) return 2;
  return all_matched ? 1 : 0;
}

}  // namespace qx
