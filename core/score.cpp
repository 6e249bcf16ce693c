#include "core/score.h"

#include <cstring>

#include "core/base.h"
#include "core/session.h"

namespace qx {
namespace {

bool same_rect(const Rect& a, const Rect& b) {
  // Bitwise: regions come from the same arithmetic, and NaN must still match itself.
  return std::memcmp(&a, &b, sizeof(Rect)) == 0;
}

// The gate's templates brought to a frame grid, derived on first use.
const PreparedLists& prepared_lists(GateRuntime& gate, uint32_t cols, uint32_t rows) {
  for (const PreparedLists& p : gate.prepared)
    if (p.cols == cols && p.rows == rows) return p;
  PreparedLists p;
  p.cols = cols;
  p.rows = rows;
  auto prep = [&](const std::vector<Signature>& list, std::vector<PreparedTemplate>& out) {
    out.reserve(list.size());
    for (const Signature& t : list) out.push_back(prepare_template(t, cols, rows));
  };
  prep(gate.templates.before, p.before);
  prep(gate.templates.cross, p.cross);
  prep(gate.templates.after, p.after);
  gate.prepared.push_back(std::move(p));
  return gate.prepared.back();
}

struct RegionScores {
  PhaseScores phases;
  bool ok;
  uint32_t cols, rows;
};

RegionScores score_region(GateRuntime& gate, const FrameView& frame, const Rect& region,
                          FrameSignatureCache* cache) {
  PreparedSignature local;
  const PreparedSignature* ps;
  if (cache) {
    ps = &cache->get(frame, region, gate.params.cols);
  } else {
    local = prepare_signature(extract_signature(frame, region, gate.params.cols));
    ps = &local;
  }
  const PreparedLists& lists = prepared_lists(gate, ps->sig.cols, ps->sig.rows);
  bool coarse = gate.params.coarsePrefilter;
  RegionScores r;
  r.phases = {best_prepared_score(*ps, lists.before, coarse), best_prepared_score(*ps, lists.cross, coarse),
              best_prepared_score(*ps, lists.after, coarse)};
  r.ok = has_signal(ps->sig);
  r.cols = ps->sig.cols;
  r.rows = ps->sig.rows;
  return r;
}

const Signature* reference_template(const TemplateSet& t) {
  if (!t.cross.empty()) return &t.cross.front();
  if (!t.before.empty()) return &t.before.front();
  if (!t.after.empty()) return &t.after.front();
  return nullptr;
}

}  // namespace

const PreparedSignature& FrameSignatureCache::get(const FrameView& frame, const Rect& region, uint32_t cols) {
  for (const Entry& e : entries_)
    if (e.cols == cols && same_rect(e.region, region)) return e.prepared;
  entries_.push_back({region, cols, prepare_signature(extract_signature(frame, region, cols))});
  return entries_.back().prepared;
}

double score_lead(double before, double cross, double after) {
  return cross - max_ignore_nan(before, after);
}

Rect roi_in_viewport(const Rect& v, const Roi& r) {
  return {v.x + r.x * v.w, v.y + r.y * v.h, max_ignore_nan(1.0, v.w * r.w), max_ignore_nan(1.0, v.h * r.h)};
}

const Discriminator* learned_model(const GateRuntime& gate) {
  if (!gate.params.useLearned || !gate.discriminator) return nullptr;
  return discriminator_usable(*gate.discriminator) ? &*gate.discriminator : nullptr;
}

double gate_threshold(const GateRuntime& gate) {
  const Discriminator* m = learned_model(gate);
  return m ? m->threshold : gate.params.crossThreshold;
}

bool sequence_active(const GateRuntime& gate) { return gate.params.sequenceMode && !learned_model(gate); }

GateScores score_gate(GateRuntime& gate, const FrameView& frame, const Rect& viewport, FrameSignatureCache* cache) {
  GateScores out;
  if (const Discriminator* m = learned_model(gate)) {
    Rect region = roi_in_viewport(viewport, gate.roi);
    if (m->roi) {
      region.x = region.x + m->roi->x * region.w;
      region.y = region.y + m->roi->y * region.h;
      region.w = region.w * m->roi->w;
      region.h = region.h * m->roi->h;
    }
    bool ok;
    Signature r;
    if (cache) {
      const PreparedSignature& ps = cache->get(frame, region, gate.params.cols);
      ok = has_signal(ps.sig);
      r = resample_signature(ps.sig, m->cols, m->rows);
    } else {
      Signature s = extract_signature(frame, region, gate.params.cols);
      ok = has_signal(s);
      r = resample_signature(s, m->cols, m->rows);
    }
    out.cross = discriminator_score(*m, r.gray);
    out.before = -1;
    out.after = -1;
    out.ok = ok;
    return out;
  }

  RegionScores a = score_region(gate, frame, roi_in_viewport(viewport, gate.roi), cache);
  if (gate.alt_roi) {
    RegionScores b = score_region(gate, frame, roi_in_viewport(viewport, *gate.alt_roi), cache);
    double lead_a = score_lead(a.phases.before, a.phases.cross, a.phases.after);
    double lead_b = score_lead(b.phases.before, b.phases.cross, b.phases.after);
    if ((!a.ok && b.ok) || (a.ok == b.ok && lead_b > lead_a)) a = b;
  }
  out.before = a.phases.before;
  out.cross = a.phases.cross;
  out.after = a.phases.after;
  out.ok = a.ok;
  out.cols = a.cols;
  out.rows = a.rows;
  if (const Signature* ref = reference_template(gate.templates)) {
    out.templateCols = ref->cols;
    out.templateRows = ref->rows;
    out.mismatch = ref->cols != out.cols || ref->rows != out.rows;
  }
  return out;
}

}  // namespace qx
