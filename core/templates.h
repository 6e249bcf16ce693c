// Template scoring: the best match of a frame signature in one template list,
// and the feature grids and pruning it is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/signature.h"

namespace qx {

struct TemplateSet {
  std::vector<Signature> before;
  std::vector<Signature> cross;
  std::vector<Signature> after;
};

// Bit for bit the same lists (values, grids and spreads).
bool same_templates(const TemplateSet& a, const TemplateSet& b);

struct PhaseScores {
  double before = -1;
  double cross = -1;
  double after = -1;
};

// Everything about a template that depends only on the template and the grid it
// is scored at. A session derives these once per gate and grid instead of per
// frame; the scores are the same as those computed from scratch.
struct PreparedTemplate {
  Signature resampled;
  Signature coarse;
  std::vector<double> tile;      // empty unless resampled has the signature's grid
  std::vector<double> gradient;  // likewise
  bool rich = false;             // resampled has exactly the target grid
};

PreparedTemplate prepare_template(const Signature& t, uint32_t cols, uint32_t rows);

// A template list prepared at one grid. The resampled values of the templates
// that fill the grid exactly are moved into `packed`, kPackLanes templates side
// by side, so one pass over a signature's values scores several templates at
// once; each template's sum still runs over its values in order, so the
// similarities are bit for bit those of signature_similarity.
constexpr size_t kPackLanes = 4;
struct PreparedList {
  std::vector<PreparedTemplate> templates;
  size_t n = 0;                        // values per packed template (cols × rows)
  std::vector<uint32_t> slot;          // per template: its packed position, or kUnpacked
  std::vector<double> packed;          // block b, value i, lane w at (b × n + i) × kPackLanes + w
  static constexpr uint32_t kUnpacked = UINT32_MAX;
};
PreparedList prepare_list(const std::vector<Signature>& list, uint32_t cols, uint32_t rows);

// The frame side of the same features, computed once per signature.
struct PreparedSignature {
  Signature sig;
  Signature coarse;
  std::vector<double> tile;
  std::vector<double> gradient;
};
PreparedSignature prepare_signature(Signature s);

double best_template_score(const Signature& s, const std::vector<Signature>& templates, bool coarse);
PhaseScores score_phases(const Signature& s, const TemplateSet& set, bool coarse);

// The same scores from prepared operands (templates prepared at s's grid).
double best_prepared_score(const PreparedSignature& s, const PreparedList& templates, bool coarse);
// The same score for several signatures at once (out[k] for s[k]): the
// templates are read from memory once for the whole batch.
void best_prepared_scores(const PreparedSignature* const* s, size_t count, const PreparedList& templates,
                          bool coarse, double* out);

Signature resample_signature(const Signature& s, uint32_t cols, uint32_t rows);
Signature coarse_signature(const Signature& s);
std::vector<double> tile_normalized(const Signature& s);
std::vector<double> gradient_signature(const Signature& s);
double mean_product(const std::vector<double>& a, const std::vector<double>& b);

struct PruneResult {
  std::vector<Signature> kept;
  size_t removed = 0;
};
PruneResult prune_templates(std::vector<Signature> list, const std::vector<Signature>& reference);

}  // namespace qx
