/*
 * Keeps a sliding window of phase scores for a gate and looks in it for a cross peak with before
 * leading at some earlier entry and after at some later one. history_update has to add a frame
 * before temporal_fallback, which only reads the history, can consider it.
 */
#include "core/temporal.h"

#include <limits>

#include "core/base.h"

namespace qx {

void history_update(GateRuntime& gate, const JudgedFrame& f) {
  std::vector<HistoryEntry>& h = gate.history;
  if (!gate.params.temporalFallback) {
    h.clear();
    return;
  }
  h.push_back({f.t, f.before, f.cross, f.after});
  double oldest = f.t - gate.params.temporalWindowMs;
  // The new entry stays even if all others are too old: times 0, 50, 200 with a window of 100
  // leave just 200.
  size_t keep_from = h.size() - 1;
  for (size_t i = 0; i + 1 < h.size(); ++i) {
    if (h[i].t >= oldest) {
      keep_from = i;
      break;
    }
  }
  if (keep_from > 0) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

std::optional<PeakFrame> temporal_fallback(const GateRuntime& gate) {
  const std::vector<HistoryEntry>& h = gate.history;
  const size_t n = h.size();
  if (n < 8) return std::nullopt;
  size_t k = 0;
  for (size_t i = 1; i < n; ++i)
    if (h[i].cross > h[k].cross) k = i;
  // The negated comparison also rejects NaN. With n = 8, k must be 3 or 4, leaving three or more
  // entries on each side.
  if (!(h[k].cross >= gate.params.crossThreshold) || k < 3 || n - k < 4) return std::nullopt;

  const double lowest = -std::numeric_limits<double>::infinity();
  double before_side = lowest, after_side = lowest;
  for (size_t j = 0; j < k; ++j)
    before_side = max_ignore_nan(before_side, h[j].before - max_ignore_nan(h[j].cross, h[j].after));
  for (size_t j = k + 1; j < n; ++j)
    after_side = max_ignore_nan(after_side, h[j].after - max_ignore_nan(h[j].cross, h[j].before));
  double need = gate.params.temporalSideLead;
  if (!(before_side >= need && after_side >= need)) return std::nullopt;

  size_t tail = k + 1 > n - 3 ? k + 1 : n - 3;
  double sum = 0;
  for (size_t j = tail; j < n; ++j) sum += h[j].cross;
  double mean = sum / static_cast<double>(n - tail);
  // A plateau fails here, since the peak must exceed the mean of the last three cross scores.
  if (!(h[k].cross - mean >= 0.02)) return std::nullopt;

  PeakFrame peak;
  peak.time = h[k].t;
  peak.cross = h[k].cross;
  peak.lead = min_ignore_nan(before_side, after_side);
  peak.rank = peak.cross;
  peak.scores = PhaseTriple{h[k].before, h[k].cross, h[k].after};
  return peak;
}

}  // namespace qx
