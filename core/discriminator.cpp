/*
 * Applies a linear model to a gray grid, after a check that turns away a model whose weights do
 * not fit its grid.
 */
#include "core/discriminator.h"

#include <algorithm>

namespace qx {

bool discriminator_usable(const Discriminator& d) {
  // An empty list fails even for a 0 × 0 grid, where the sizes would agree.
  return !d.weights.empty() && d.weights.size() == static_cast<size_t>(d.cols) * d.rows;
}

const Discriminator* usable_model(bool use_learned, const std::optional<Discriminator>& d) {
  if (!use_learned || !d) return nullptr;
  return discriminator_usable(*d) ? &*d : nullptr;
}

double discriminator_score(const Discriminator& d, const std::vector<double>& gray) {
  size_t n = std::min(d.weights.size(), gray.size());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += d.weights[i] * gray[i];
  return sum;
}

}  // namespace qx
