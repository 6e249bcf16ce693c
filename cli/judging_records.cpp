/*
 * Prepares the judges of a run, gathers what they report and compares the hits with the marks
 * stored in the track. build_judge_config makes the gate configs and the statistics in the same
 * order, and record_frame relies on that order to match each frame result with its entry. After
 * the scan reconcile_marks pairs hits with marks and stores the outcome in the same entries; the
 * text and JSON reports read it from there and treat an entry without it as having no marks. Judge
 * times are collected apart from this, in a histogram that yields their average, 95th percentile
 * and maximum.
 */
#include "cli/judging_records.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/base.h"
#include "core/discriminator.h"
#include "base/text.h"
#include "track/track_view.h"
#include "cli/report.h"
#include "host/tool_location.h"
#include "platform/os.h"

#include <cstdio>
#include <iostream>

namespace qx {
namespace {

// Drops the folders and the letter case, so a mark still finds its video after the file has moved
// to another folder.
std::string lower_file_name(const std::string& path) {
  return unicode_lower(platform::path_from_text(path).filename().string());
}

}  // namespace

JudgeSetup build_judge_config(const Track& track, const std::vector<LaneRect>& lanes, const std::vector<size_t>& gates,
                              bool enabled_only, const Roi& roi, const std::optional<Roi>& alt_roi) {
  JudgeSetup out;
  out.config.roi = roi;
  out.config.altRoi = alt_roi;
  for (const LaneRect& lane : lanes) {
    size_t position = 0;
    for (size_t index : gates) {
      // Counted before any gate is skipped, so the number stays the gate's place in the selection:
      // with the second of three gates disabled, the third is still number 3.
      ++position;
      // The index is not checked, so gates must hold valid positions in track.gates.
      const Gate& gate = track.gates[index];
      if (enabled_only && !gate.enabled) continue;
      TemplateSource source = choose_template_source(gate, gate_sample_pool(track, gate.id));
      // A gate can judge with at least one crossing template, or with a learned model that is both
      // present and switched on.
      bool usable = !source.templates.cross.empty() || (gate.sim.useLearned && gate.discriminator);
      if (!usable) {
        // The same gate comes round again for each lane, so its label is added only if it is not
        // listed yet.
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
      // Has to be read before the templates are moved into the gate config further down.
      st.templateCount = template_count(source.templates);
      st.params = params;
      if (const Discriminator* model = usable_model(params.useLearned, gate.discriminator))
        st.modelThreshold = model->threshold;
      // Each pass of the loop adds one entry here and one to config.gates, or neither when the
      // gate is skipped. A push to only one of them would shift every later result to the wrong
      // gate in record_frame.
      out.stats.push_back(std::move(st));

      GateConfig gc;
      gc.id = gate.id;
      gc.label = gate.label;
      gc.kind = std::string(gate_kind_word(gate.kind));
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
  // Entry k belongs to statistics k. The double bound keeps the loop inside both vectors should
  // their lengths differ.
  for (size_t k = 0; k < entries.size() && k < stats.size(); ++k) {
    LaneGateStats& s = stats[k];
    const GateFrame& f = entries[k].frame;
    s.frames += 1;
    // Counts entries into the phase, not frames spent in it: idle, approaching, approaching,
    // cooldown, approaching gives 2. lastPhase may therefore be updated only after this test.
    if (f.phase == GateState::approaching && s.lastPhase != GateState::approaching) s.entered += 1;
    s.lastPhase = f.phase;
    // A model's score may lie below the -1 that stands for "no frame yet".
    if (f.cross > s.maxCross || (s.modelThreshold && s.frames == 1)) {
      // An equal score does not replace the stored one, so the time is that of the first frame to
      // reach the maximum.
      s.maxCross = f.cross;
      s.maxCrossMs = t_ms;
    }
    if (entries[k].pass) {
      const GatePass& p = *entries[k].pass;
      // The values are matched to the members of HitRecord by position, with r2 as the lead. The
      // time is the pass's own and not t_ms.
      s.hits.push_back({p.at, p.confidence, p.r2, p.via, true, {}, p.cross});
    }
  }
}

JudgeTimeHistogram new_judge_time_histogram() { return JudgeTimeHistogram{}; }

void add_judge_time(JudgeTimeHistogram& h, double ms) {
  // NaN, infinite and negative times are dropped whole, so they touch neither the count nor the
  // total.
  if (!std::isfinite(ms) || ms < 0) return;  // -0 passes: it is not below 0
  double bin = round_half_away(10 * ms);
  // One bin is a tenth of a millisecond: 12.34 ms becomes 123.4 and lands in bin 123. Bin 5000
  // takes everything from 500 ms up. The limit is applied while the value is still a double,
  // because casting one too large for size_t is undefined.
  size_t k = bin > 5000 ? 5000 : static_cast<size_t>(bin);
  h.bins[k] += 1;
  h.count += 1;
  h.total += ms;
  if (ms > h.max) h.max = ms;
}

// One agreeing feature is enough, so a mark with another cache id can still match by file name.
// Empty ids and names never match; otherwise two missing names would count as equal. video_name
// must already be lower-cased, as reconcile_marks passes it.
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

MarksVerdict reconcile_marks(std::vector<LaneGateStats>& stats, const Track& track, const std::string& video_path,
                             const std::string& cache_id, double tolerance_ms) {
  const std::string video_name = lower_file_name(video_path);
  bool any = false, all_matched = true;
  for (LaneGateStats& s : stats) {
    // Marks are kept by gate id, so each lane that judges the gate has to hit them on its own. A
    // gate without marks for this video keeps its marks field unset and has no say in the verdict.
    auto it = track.crossMarks.find(s.gateId);
    if (it == track.crossMarks.end()) continue;
    // Works on copies, so sorting them and moving them out below leaves the track as it is.
    std::vector<CrossMark> marks;
    for (const CrossMark& m : it->second)
      if (mark_belongs_to_video(m, video_name, cache_id)) marks.push_back(m);
    if (marks.empty()) continue;
    std::stable_sort(marks.begin(), marks.end(),
                     [](const CrossMark& a, const CrossMark& b) { return a.mediaTime < b.mediaTime; });
    any = true;

    MarkReconciliation r;
    r.toleranceMs = tolerance_ms;
    // A hit can satisfy one mark only. With marks at 10.0 s and 10.2 s, a single hit at 10100 ms
    // and a tolerance of 150 ms, the first mark takes the hit and the second finds none left, so
    // the gate fails.
    std::vector<bool> used(s.hits.size(), false);
    for (CrossMark& m : marks) {
      MarkCheck c;
      double best = std::numeric_limits<double>::infinity();
      for (size_t h = 0; h < s.hits.size(); ++h) {
        if (used[h]) continue;
        double d = std::fabs(s.hits[h].time / 1000 - m.mediaTime);
        // Of two hits equally far away the earlier in the list stays, since only a smaller
        // distance replaces it.
        if (!c.nearestHit || d < best) {
          c.nearestHit = h;
          best = d;
        }
      }
      if (c.nearestHit) {
        // Positive when the hit came after the mark: a hit at 12600 ms for a mark at 12.5 s gives
        // 100. The value is only for display; the tolerance is tested on the unrounded distance,
        // and a hit exactly at the limit counts.
        double delta = std::floor((s.hits[*c.nearestHit].time / 1000 - m.mediaTime) * 1000 + 0.5);
        c.deltaMs = static_cast<int64_t>(delta);
        if (tolerance_ms / 1000 >= best) {
          c.matched = true;
          c.matchedHit = c.nearestHit;
          used[*c.nearestHit] = true;
        }
      }
      c.ok = c.matched;
      r.passed = r.passed && c.ok;
      // The mark is moved away only now, after the last use of its time.
      c.mark = std::move(m);
      r.checks.push_back(std::move(c));
    }
    // Hits that no mark claimed are listed as extras but leave passed alone, so only a missed mark
    // can fail a gate.
    for (size_t h = 0; h < s.hits.size(); ++h)
      if (!used[h]) r.extras.push_back(h);
    all_matched = all_matched && r.passed;
    s.marks = std::move(r);
  }
  if (!any) return no_marks;
  return all_matched ? marks_passed : marks_failed;
}

}  // namespace qx

namespace qx {

json::Value hit_json(const HitRecord& h) {
  json::Value o = json::Value::object();
  o.set("atMs", json_int(h.time));
  o.set("via", json::Value::from_string(pass_via_word(h.via)));
  o.set("confidence", json_num3(h.confidence));
  // Written for every kind of pass, whereas the text report shows the lead for an instant one
  // only.
  o.set("lead", json_num3(h.lead));
  return o;
}

json::Value judge_time_stats(const JudgeTimeHistogram& h) {
  double p95 = 0;
  if (h.count > 0) {
    // The rank to reach, rounded up: for 10 samples it is 10, so the result is the bin of the
    // slowest one.
    uint64_t target = static_cast<uint64_t>(std::ceil(0.95 * static_cast<double>(h.count)));
    uint64_t sum = 0;
    bool reached = false;
    for (size_t k = 0; k < h.bins.size(); ++k) {
      sum += h.bins[k];
      if (sum >= target) {
        // The bin number gives tenths of a millisecond, so the result is rounded and can exceed
        // the exact maximum: a single sample of 0.26 ms yields 0.3 here and 0.26 as max.
        p95 = static_cast<double>(k) / 10;
        reached = true;
        break;
      }
    }
    if (!reached) p95 = h.max;
  }
  json::Value v = json::Value::object();
  v.set("samples", json::Value::from_int(static_cast<int64_t>(h.count)));
  v.set("avg", json_num3(h.count ? h.total / static_cast<double>(h.count) : 0));
  v.set("p95", json_num3(p95));
  v.set("max", json_num3(h.max));
  return v;
}

namespace {

std::string delta_text(const std::optional<int64_t>& d) {
  if (!d) return "";
  // to_string writes a minus but no plus, so the plus is added here; an exact hit reads +0ms.
  return (*d >= 0 ? "+" : "") + std::to_string(*d) + "ms";
}

std::string tolerance_text(double tolerance_ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", tolerance_ms / 1000);
  return buf;
}

// Null for an absent index as well as for one outside the hits, so callers need a single test. The
// pointer is good as long as the hits of s are not changed.
const HitRecord* hit_at(const LaneGateStats& s, const std::optional<size_t>& i) {
  return i && *i < s.hits.size() ? &s.hits[*i] : nullptr;
}

json::Value hit_ms(const LaneGateStats& s, const std::optional<size_t>& i) {
  const HitRecord* h = hit_at(s, i);
  return h ? json_int(h->time) : json::Value::null_value();
}

json::Value extras_json(const LaneGateStats& s, const MarkReconciliation& r) {
  json::Value a = json::Value::array();
  // An index outside the hits becomes null instead of being skipped, which keeps the array as long
  // as the list of extras.
  for (size_t e : r.extras)
    if (e < s.hits.size()) a.push(json_int(s.hits[e].time));
    else a.push(json::Value::null_value());
  return a;
}

}  // namespace

void print_marks_report(const std::vector<LaneGateStats>& stats, double tolerance_ms) {
  host::print_heading(std::cout, "穿门标记对账（容差 ±" + tolerance_text(tolerance_ms) + "s）");
  size_t matched_total = 0, marks_total = 0, extras_total = 0;
  bool all = true;
  for (const LaneGateStats& s : stats) {
    if (!s.marks) continue;
    const MarkReconciliation& r = *s.marks;
    size_t matched = 0;
    for (const MarkCheck& c : r.checks) matched += c.matched ? 1 : 0;
    std::cout << "  " << s.lane << " 号通道 · " << s.gate << "：标记 " << r.checks.size() << " 个 · 容差内命中 " << matched
              << "/" << r.checks.size() << " · 多报 " << r.extras.size() << "\n";
    for (size_t i = 0; i < r.checks.size(); ++i) {
      const MarkCheck& c = r.checks[i];
      std::string result;
      if (const HitRecord* h = c.matched ? hit_at(s, c.matchedHit) : nullptr) {
        result = format_ms(h->time) + " ✓ " + delta_text(c.deltaMs);
      } else if (const HitRecord* n = hit_at(s, c.nearestHit)) {
        result = format_ms(n->time) + " ✗ 超出容差（" + delta_text(c.deltaMs) + "）";
      } else {
        // No hit was free for this mark: either the judge had none, or earlier marks had taken
        // them all.
        result = "无任何命中 ✗";
      }
      std::cout << "    " << i + 1 << ". 标记 " << format_time(c.mark.mediaTime) << " → " << result << "\n";
    }
    if (!r.extras.empty()) {
      std::string list;
      bool first = true;
      for (size_t e : r.extras) {
        // Skipped entries are the reason the separator depends on a flag and not on the index.
        if (e >= s.hits.size()) continue;
        list += (first ? "" : "、") + format_ms(s.hits[e].time);
        first = false;
      }
      std::cout << "    多报：" << list << "\n";
    }
    matched_total += matched;
    marks_total += r.checks.size();
    extras_total += r.extras.size();
    // Extras are counted but do not change the conclusion. With no reconciled entry this stays
    // true and the totals are zero; the no_marks verdict of reconcile_marks is what tells that
    // case apart.
    all = all && r.passed;
  }
  std::cout << "  结论：" << (all ? "达标" : "不达标") << "（" << matched_total << "/" << marks_total
            << " 个标记在容差内命中，漏判 " << marks_total - matched_total << "，多报 " << extras_total << "）\n";
}

json::Value test_marks_json(const LaneGateStats& s) {
  if (!s.marks) return json::Value::null_value();
  const MarkReconciliation& r = *s.marks;
  json::Value v = json::Value::object();
  v.set("toleranceMs", json_num(r.toleranceMs));
  v.set("passed", json::Value::from_bool(r.passed));
  json::Value rows = json::Value::array();
  for (const MarkCheck& c : r.checks) {
    json::Value o = json::Value::object();
    o.set("mediaTime", json_num(c.mark.mediaTime));
    // hitMs is filled only for a match, while nearestMs and deltaMs describe the closest free hit
    // even when it lies outside the tolerance. mediaTime is in seconds, the others in
    // milliseconds.
    o.set("hitMs", c.matched ? hit_ms(s, c.matchedHit) : json::Value::null_value());
    o.set("nearestMs", hit_ms(s, c.nearestHit));
    o.set("deltaMs", json_opt_int(c.deltaMs));
    o.set("ok", json::Value::from_bool(c.ok));
    rows.push(std::move(o));
  }
  v.set("rows", std::move(rows));
  v.set("extraMs", extras_json(s, r));
  return v;
}

json::Value run_marks_rows_json(const std::vector<LaneGateStats>& stats) {
  json::Value rows = json::Value::array();
  for (const LaneGateStats& s : stats) {
    // Entries without marks are left out instead of written as null, so the array is empty when
    // nothing was reconciled.
    if (!s.marks) continue;
    const MarkReconciliation& r = *s.marks;
    json::Value o = json::Value::object();
    o.set("lane", json::Value::from_int(s.lane));
    o.set("gateId", json::Value::from_string(s.gateId));
    o.set("gate", json::Value::from_string(s.gate));
    o.set("passed", json::Value::from_bool(r.passed));
    json::Value marks = json::Value::array();
    for (const MarkCheck& c : r.checks) {
      json::Value m = json::Value::object();
      m.set("mediaTime", json_num(c.mark.mediaTime));
      m.set("hitMs", c.matched ? hit_ms(s, c.matchedHit) : json::Value::null_value());
      // Unlike test_marks_json there is no nearestMs here, so for an unmatched mark the delta
      // alone tells how far off the closest hit was.
      m.set("deltaMs", json_opt_int(c.deltaMs));
      m.set("ok", json::Value::from_bool(c.ok));
      marks.push(std::move(m));
    }
    o.set("marks", std::move(marks));
    o.set("extraMs", extras_json(s, r));
    rows.push(std::move(o));
  }
  return rows;
}

}  // namespace qx
