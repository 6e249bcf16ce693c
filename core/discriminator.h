// The learned linear model of a gate: weights over its own grid, applied to the
// frame signature resampled to that grid.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/signature.h"

namespace qx {

struct Discriminator {
  uint32_t cols = 0;
  uint32_t rows = 0;
  std::vector<double> weights;  // cols x rows, row-major
  double threshold = 0;
  double auc = 0.5;
  uint32_t positives = 0;
  uint32_t negatives = 0;
  std::optional<Roi> roi;  // fractions of the gate's region of interest
};

// Usable means the weights exactly cover the model's grid.
bool discriminator_usable(const Discriminator& d);

// The model a gate is judged by: its discriminator when the gate asks for the
// learned model and the model is usable, else none.
const Discriminator* usable_model(bool use_learned, const std::optional<Discriminator>& d);

// Σ weights[i] × gray[i] over the shorter of the two lists.
double discriminator_score(const Discriminator& d, const std::vector<double>& gray);

}  // namespace qx
