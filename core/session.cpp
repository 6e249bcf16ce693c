/*
 * Turns a judging configuration into a session and takes frames through three stages: cutting
 * signatures, scoring gates and running the detectors. new_session does the preparation once: it
 * prunes templates, finds gates that can share scoring and fixes the list of cuts. After that
 * add_frame fills a batch from pixels, score_batch turns the batch into a flat score table, and
 * judge_scores feeds one frame's row of it to the gates. Gate state carries over from frame to
 * frame, so rows must be judged in frame order.
 */
#include "core/session.h"

#include <utility>

#include "core/sequence.h"

namespace qx {
namespace {

bool template_fits_grid(const Signature& s) {
  return s.cols >= 1 && s.rows >= 1 && s.gray.size() == static_cast<size_t>(s.cols) * s.rows;
}

void drop_misshapen(std::vector<Signature>& list) {
  std::vector<Signature> kept;
  kept.reserve(list.size());
  for (Signature& s : list)
    if (template_fits_grid(s)) kept.push_back(std::move(s));
  list = std::move(kept);
}

}  // namespace

// Clears what a run has built up but leaves templates, parameters and passCount alone, so pass
// numbers go on after a reset. The template count is taken from the gate itself, so its templates
// must be in place before this call.
void reset_gate_runtime(GateRuntime& g) {
  g.state = GateState::idle;
  g.cooldownUntil = 0;
  g.approachStart = 0;
  g.peak = PeakFrame{};
  g.viaSequence = false;
  g.confirm = GateRuntime::Confirm{};
  sequence_window_reset(g);
  g.noSignalSince = -1;
  g.history.clear();
  g.frame = GateFrame{};
  g.frame.templates = gate_template_count(g);
}

JudgeSession new_session(JudgeConfig config) {
  JudgeSession s;
  s.roi = config.roi;
  s.altRoi = config.altRoi;
  // A race gives every lane the same gate: equal template lists are pruned
  // once (pruning depends on nothing else) and scored as one.
  std::vector<size_t> source(config.gates.size());
  // source[i] ends as the first gate with the same templates. Only gates that are their own source
  // are compared, so links are one step deep: template sets A, B, A give 0, 1, 0.
  for (size_t i = 0; i < config.gates.size(); ++i) {
    TemplateSet& t = config.gates[i].templates;
    drop_misshapen(t.before);
    drop_misshapen(t.cross);
    drop_misshapen(t.after);
    source[i] = i;
    for (size_t j = 0; j < i; ++j)
      if (source[j] == j && same_templates(config.gates[j].templates, t)) {
        source[i] = j;
        break;
      }
  }
  s.gates.reserve(config.gates.size());
  for (size_t i = 0; i < config.gates.size(); ++i) {
    GateConfig& c = config.gates[i];
    GateRuntime g;
    g.id = std::move(c.id);
    g.label = std::move(c.label);
    g.kind = std::move(c.kind);
    g.lane = c.lane;
    g.params = c.params;
    g.discriminator = std::move(c.discriminator);
    g.roi = config.roi;
    g.altRoi = config.altRoi;
    g.viewport = c.viewport;
    if (source[i] != i) {
      // The source has a lower index, so it is already built and pruned by now.
      g.templates = s.gates[source[i]].templates;
    } else {
      g.templates = std::move(c.templates);
      if (!g.templates.cross.empty()) {
        g.templates.before = prune_templates(std::move(g.templates.before), g.templates.cross).kept;
        g.templates.after = prune_templates(std::move(g.templates.after), g.templates.cross).kept;
      }
    }
    reset_gate_runtime(g);
    g.passCount = 0;
    s.gates.push_back(std::move(g));
  }
  // A gate is compared with the first member of each list only, and starts a new list when none
  // matches. score_batch relies on every gate being in exactly one list to fill its whole table.
  for (size_t i = 0; i < s.gates.size(); ++i) {
    bool joined = false;
    for (std::vector<size_t>& twin : s.twins)
      if (source[twin.front()] == source[i] && scores_alike(s.gates[twin.front()], s.gates[i])) {
        twin.push_back(i);
        joined = true;
        break;
      }
    if (!joined) s.twins.push_back({i});
  }

  std::vector<uint32_t> lanes;
  for (const GateRuntime& g : s.gates) {
    bool seen = false;
    for (uint32_t l : lanes) seen = seen || l == g.lane;
    if (!seen) lanes.push_back(g.lane);
  }
  // A lane forms a group only if it has two or more gates and at least one sets a positive
  // competeMargin. Gates outside a group keep the rival value -1.
  for (uint32_t lane : lanes) {
    std::vector<size_t> group;
    bool asks = false;
    for (size_t i = 0; i < s.gates.size(); ++i) {
      if (s.gates[i].lane != lane) continue;
      group.push_back(i);
      asks = asks || s.gates[i].params.competeMargin > 0;
    }
    if (group.size() >= 2 && asks) s.groups.push_back(std::move(group));
  }
  s.rivals.assign(s.gates.size(), -1);
  for (const GateRuntime& g : s.gates) add_gate_cuts(g, g.viewport, s.cuts);
  return s;
}

void add_frame(const JudgeSession& s, FrameBatch& batch, const FrameView& frame) {
  if (batch.size == batch.frames.size()) batch.frames.emplace_back();
  FrameSignatureCache& cache = batch.frames[batch.size];
  // Slots past `size` are reused from earlier batches and may still hold another frame's cuts.
  cache.clear();
  for (const SignatureCut& c : s.cuts) cache.get(frame, c.region, c.cols);
  ++batch.size;
}

void score_batch(JudgeSession& s, FrameBatch& batch, std::vector<GateScores>& out) {
  const size_t n = s.gates.size(), count = batch.size;
  std::vector<const FrameSignatureCache*> frames(count);
  for (size_t k = 0; k < count; ++k) frames[k] = &batch.frames[k];
  out.resize(n * count);
  std::vector<Rect> viewports;
  std::vector<GateScores> scores;
  for (const std::vector<size_t>& twin : s.twins) {
    viewports.clear();
    for (size_t i : twin) viewports.push_back(s.gates[i].viewport);
    scores.resize(twin.size() * count);  // member v, frame k at v × count + k
    score_twin_frames(s.gates[twin.front()], viewports.data(), twin.size(), frames.data(), count, scores.data());
    // Reorders from member-first to frame-first. With 3 gates, 2 frames and the list {0, 2}, gate
    // 2 (v = 1) on frame 1 moves from scores[3] to out[5].
    for (size_t v = 0; v < twin.size(); ++v)
      for (size_t k = 0; k < count; ++k) out[k * n + twin[v]] = scores[v * count + k];
  }
  batch.size = 0;
}

const std::vector<FrameEntry>& judge_scores(JudgeSession& s, const GateScores* scores, double t) {
  const size_t n = s.gates.size();
  s.rivals.assign(n, -1);
  if (!s.groups.empty()) {
    std::vector<double> competing(n, -1);
    // A gate's rival is the best cross score among the other gates of its group, and a gate whose
    // scores are not ok counts as -1. Cross scores 0.9, 0.7 and 0.4 give rivals 0.7, 0.9 and 0.9.
    for (const std::vector<size_t>& group : s.groups) {
      for (size_t i : group) competing[i] = scores[i].ok ? scores[i].cross : -1;
      for (size_t i : group) {
        double r = -1;
        for (size_t j : group)
          if (j != i && competing[j] > r) r = competing[j];
        s.rivals[i] = r;
      }
    }
  }
  s.entries.clear();
  s.passes.clear();
  for (size_t i = 0; i < n; ++i) {
    GateRuntime& g = s.gates[i];
    std::optional<GatePass> pass = update_gate(g, scores[i], t, s.rivals[i]);
    FrameEntry e;
    e.gate = i;
    e.lane = g.lane;
    e.frame = g.frame;
    if (pass) {
      // Both copies are taken before the move below empties the pass. `passes` covers this frame
      // only, while `allPasses` keeps growing across frames.
      s.passes.push_back(*pass);
      s.allPasses.push_back(*pass);
      e.pass = std::move(pass);
    }
    s.entries.push_back(std::move(e));
  }
  return s.entries;
}

const std::vector<FrameEntry>& push_frame(JudgeSession& s, const FrameView& frame, double t) {
  add_frame(s, s.single, frame);
  score_batch(s, s.single, s.singleScores);
  return judge_scores(s, s.singleScores.data(), t);
}

}  // namespace qx
