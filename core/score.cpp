/*
 * Scores gates on frames in two steps: signatures are cut from the frame into a
 * FrameSignatureCache, then templates or a learned model are run on them. add_gate_cuts lists the
 * regions a gate needs, and score_twin_frames computes the same regions again and looks them up,
 * so both must use the same arithmetic and the cuts must come first. score_gate does both steps
 * for one frame, while batch callers cut ahead and score several frames together. Templates
 * resampled to a frame grid are kept in the gate's runtime and reused across calls.
 */
#include "core/score.h"

#include <cstring>
#include <optional>

#include "core/base.h"

namespace qx {
namespace {

// The price of comparing bits is that 0.0 and -0.0 count as different regions.
bool same_rect(const Rect& a, const Rect& b) {
  // Bitwise: regions come from the same arithmetic, and NaN must still match itself.
  return std::memcmp(&a, &b, sizeof(Rect)) == 0;
}

// The gate's templates brought to a frame grid, derived on first use.
const PreparedLists& prepared_lists(GateRuntime& gate, uint32_t cols, uint32_t rows) {
  // Entries are keyed by grid alone, so the gate's templates must not change while they exist. The
  // returned reference points into gate.prepared, which a later call for a new grid may grow;
  // score_region finishes with one grid before asking for the next.
  for (const PreparedLists& p : gate.prepared)
    if (p.cols == cols && p.rows == rows) return p;
  PreparedLists p;
  p.cols = cols;
  p.rows = rows;
  p.before = prepare_list(gate.templates.before, cols, rows);
  p.cross = prepare_list(gate.templates.cross, cols, rows);
  p.after = prepare_list(gate.templates.after, cols, rows);
  gate.prepared.push_back(std::move(p));
  return gate.prepared.back();
}

struct RegionScores {
  PhaseScores phases;
  bool ok;
  uint32_t cols, rows;
};

// Region scores of one gate's templates on several signatures (ps[k], one
// region each). Signatures of one grid are scored together, so the templates
// are read once for all of them, whichever lane or frame they come from.
void score_region(GateRuntime& gate, const PreparedSignature* const* ps, size_t count, RegionScores* out) {
  const bool coarse = gate.params.coarsePrefilter;
  std::vector<bool> done(count, false);
  std::vector<const PreparedSignature*> group;
  std::vector<size_t> at;
  std::vector<double> before, cross, after;
  for (size_t first = 0; first < count; ++first) {
    if (done[first]) continue;
    const uint32_t cols = ps[first]->sig.cols, rows = ps[first]->sig.rows;
    group.clear();
    at.clear();
    // Gathers the unscored signatures that share the first one's grid. For grids 32×18, 32×20,
    // 32×18 the first round takes indexes 0 and 2 and the second takes 1; at remembers those
    // indexes so that results return to their own slots.
    for (size_t k = first; k < count; ++k)
      if (!done[k] && ps[k]->sig.cols == cols && ps[k]->sig.rows == rows) {
        done[k] = true;
        group.push_back(ps[k]);
        at.push_back(k);
      }
    const PreparedLists& lists = prepared_lists(gate, cols, rows);
    before.resize(group.size());
    cross.resize(group.size());
    after.resize(group.size());
    best_prepared_scores(group.data(), group.size(), lists.before, coarse, before.data());
    best_prepared_scores(group.data(), group.size(), lists.cross, coarse, cross.data());
    best_prepared_scores(group.data(), group.size(), lists.after, coarse, after.data());
    for (size_t j = 0; j < group.size(); ++j) {
      RegionScores& o = out[at[j]];
      o.phases = {before[j], cross[j], after[j]};
      o.ok = has_signal(group[j]->sig);
      o.cols = cols;
      o.rows = rows;
    }
  }
}

Rect learned_region(const GateRuntime& gate, const Rect& viewport, const Discriminator& m) {
  Rect region = roi_in_viewport(viewport, gate.roi);
  if (m.roi) {
    // The model's region is given in fractions of the gate's region, so x and y must be moved
    // before w and h shrink. From x 100 and w 200, a model x of 0.25 and w of 0.5 give x 150 and w
    // 100.
    region.x = region.x + m.roi->x * region.w;
    region.y = region.y + m.roi->y * region.h;
    region.w = region.w * m.roi->w;
    region.h = region.h * m.roi->h;
  }
  return region;
}

GateScores learned_scores(const Discriminator& m, const Signature& s) {
  GateScores out;
  // The model is applied on its own grid, so the cut is resampled first; the signal test below
  // still looks at the cut itself. Grid and template sizes in the result keep their zero defaults.
  Signature r = resample_signature(s, m.cols, m.rows);
  out.cross = discriminator_score(m, r.gray);
  out.before = -1;
  out.after = -1;
  out.ok = has_signal(s);
  return out;
}

// Picks the one template whose size is reported and compared with the frame grid, preferring
// cross, then before, then after. Null when the gate has no templates.
const Signature* reference_template(const TemplateSet& t) {
  if (!t.cross.empty()) return &t.cross.front();
  if (!t.before.empty()) return &t.before.front();
  if (!t.after.empty()) return &t.after.front();
  return nullptr;
}

}  // namespace

// The reference points into a vector, so a later get that adds an entry may invalidate it. Cut
// everything first and then use find, as score_gate does.
const PreparedSignature& FrameSignatureCache::get(const FrameView& frame, const Rect& region, uint32_t cols) {
  if (const PreparedSignature* p = find(region, cols)) return *p;
  entries_.push_back({region, cols, prepare_signature(extract_signature(frame, region, cols))});
  return entries_.back().prepared;
}

const PreparedSignature* FrameSignatureCache::find(const Rect& region, uint32_t cols) const {
  for (const Entry& e : entries_)
    if (e.cols == cols && same_rect(e.region, region)) return &e.prepared;
  return nullptr;
}

namespace {

bool same_roi(const std::optional<Roi>& a, const std::optional<Roi>& b) {
  // Once both are known to be present or both absent, testing a alone is enough to guard the two
  // dereferences.
  return a.has_value() == b.has_value() && (!a || same_rect(*a, *b));
}

}  // namespace

// Compares just what feeds the template scores. Thresholds and timing values may differ, since
// they act on the scores afterwards.
bool scores_alike(const GateRuntime& a, const GateRuntime& b) {
  return !learned_model(a) && !learned_model(b) && a.params.cols == b.params.cols &&
         a.params.coarsePrefilter == b.params.coarsePrefilter && same_rect(a.roi, b.roi) &&
         same_roi(a.altRoi, b.altRoi) && same_templates(a.templates, b.templates);
}

double score_lead(double before, double cross, double after) {
  return cross - max_ignore_nan(before, after);
}

// The region is given in fractions of the viewport, and its size is held to at least one pixel. In
// a viewport with x 100 and w 640, fractions x 0.5 and w 0.001 give x 420 and a width of 1 instead
// of 0.64.
Rect roi_in_viewport(const Rect& v, const Roi& r) {
  return {v.x + r.x * v.w, v.y + r.y * v.h, max_ignore_nan(1.0, v.w * r.w), max_ignore_nan(1.0, v.h * r.h)};
}

const Discriminator* learned_model(const GateRuntime& gate) {
  return usable_model(gate.params.useLearned, gate.discriminator);
}

double gate_threshold(const GateRuntime& gate) {
  const Discriminator* m = learned_model(gate);
  return m ? m->threshold : gate.params.crossThreshold;
}

// A learned model yields only a cross score and leaves before at -1, while the sequence rule
// counts before hits, so a usable model switches that rule off.
bool sequence_active(const GateRuntime& gate) { return gate.params.sequenceMode && !learned_model(gate); }

// Appends one cut for a learned gate, otherwise one or two. A change to the regions chosen here
// must be matched in score_twin_frames, or its lookup ends in the fatal error.
void add_gate_cuts(const GateRuntime& gate, const Rect& viewport, std::vector<SignatureCut>& cuts) {
  auto add = [&](const Rect& region) {
    for (const SignatureCut& c : cuts)
      if (c.cols == gate.params.cols && same_rect(c.region, region)) return;
    cuts.push_back({region, gate.params.cols});
  };
  if (const Discriminator* m = learned_model(gate)) {
    add(learned_region(gate, viewport, *m));
    return;
  }
  add(roi_in_viewport(viewport, gate.roi));
  if (gate.altRoi) add(roi_in_viewport(viewport, *gate.altRoi));
}

void score_gate_frames(GateRuntime& gate, const Rect& viewport, const FrameSignatureCache* const* frames,
                       size_t count, GateScores* out) {
  score_twin_frames(gate, &viewport, 1, frames, count, out);
}

void score_twin_frames(GateRuntime& gate, const Rect* viewports, size_t members,
                       const FrameSignatureCache* const* frames, size_t count, GateScores* out) {
  if (count == 0 || members == 0) return;
  auto cut = [&](size_t k, const Rect& region) -> const PreparedSignature* {
    const PreparedSignature* p = frames[k]->find(region, gate.params.cols);
    if (!p) QX_FATAL("门的签名没有预先截取");
    return p;
  };
  if (const Discriminator* m = learned_model(gate)) {
    for (size_t v = 0; v < members; ++v) {
      const Rect region = learned_region(gate, viewports[v], *m);
      for (size_t k = 0; k < count; ++k) out[v * count + k] = learned_scores(*m, cut(k, region)->sig);
    }
    return;
  }
  // With 2 viewports and 3 frames, viewport 1 on frame 2 lands at 1 × 3 + 2 = 5.
  const size_t total = members * count;  // member v, frame k at v × count + k
  std::vector<const PreparedSignature*> ps(total);
  std::vector<RegionScores> a(total);
  for (size_t v = 0; v < members; ++v) {
    const Rect region_a = roi_in_viewport(viewports[v], gate.roi);
    for (size_t k = 0; k < count; ++k) ps[v * count + k] = cut(k, region_a);
  }
  score_region(gate, ps.data(), total, a.data());
  if (gate.altRoi) {
    std::vector<RegionScores> b(total);
    for (size_t v = 0; v < members; ++v) {
      const Rect region_b = roi_in_viewport(viewports[v], *gate.altRoi);
      // ps is reused for the alternate region, which is possible because the first region's scores
      // are already stored in a.
      for (size_t k = 0; k < count; ++k) ps[v * count + k] = cut(k, region_b);
    }
    score_region(gate, ps.data(), total, b.data());
    for (size_t k = 0; k < total; ++k) {
      double lead_a = score_lead(a[k].phases.before, a[k].phases.cross, a[k].phases.after);
      double lead_b = score_lead(b[k].phases.before, b[k].phases.cross, b[k].phases.after);
      // A region with signal beats one without, whatever the leads; otherwise the larger lead
      // wins. Ties and NaN leads keep the main region. The whole record is copied, so the grid
      // compared with the template below belongs to the winning region.
      if ((!a[k].ok && b[k].ok) || (a[k].ok == b[k].ok && lead_b > lead_a)) a[k] = b[k];
    }
  }
  const Signature* ref = reference_template(gate.templates);
  for (size_t k = 0; k < total; ++k) {
    GateScores& o = out[k];
    // out is the caller's buffer, so old values are cleared first; without templates the template
    // size then stays 0 and mismatch false.
    o = GateScores{};
    o.before = a[k].phases.before;
    o.cross = a[k].phases.cross;
    o.after = a[k].phases.after;
    o.ok = a[k].ok;
    o.cols = a[k].cols;
    o.rows = a[k].rows;
    if (ref) {
      o.templateCols = ref->cols;
      o.templateRows = ref->rows;
      o.mismatch = ref->cols != o.cols || ref->rows != o.rows;
    }
  }
}

GateScores score_gate(GateRuntime& gate, const FrameView& frame, const Rect& viewport, FrameSignatureCache* cache) {
  FrameSignatureCache local;
  FrameSignatureCache& c = cache ? *cache : local;
  std::vector<SignatureCut> cuts;
  add_gate_cuts(gate, viewport, cuts);
  // The returned references are ignored on purpose: the loop only fills the cache, and scoring
  // looks the entries up again.
  for (const SignatureCut& cut : cuts) c.get(frame, cut.region, cut.cols);
  const FrameSignatureCache* one = &c;
  GateScores out;
  score_gate_frames(gate, viewport, &one, 1, &out);
  return out;
}

}  // namespace qx
