// Numeric helpers and the broken-invariant handler shared by every core module.
// The core is built natively and for wasm32, and both builds must produce the
// same bits: rounding and NaN-aware min/max are written out here because the
// wasm f64.min/f64.max instructions propagate NaN where std::fmax ignores it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The broken-invariant handler: a declaration only, defined natively in base/
// and by the wasm runtime.
#include "base/fatal.h"

namespace qx {

// Round half away from zero, as the algorithms ask (std::round does the same,
// but it is a libm call in wasm; this keeps the module free of imports).
inline double round_half_away(double v) {
  if (!(v == v)) return v;
  double f = std::floor(v);
  double diff = v - f;
  if (v >= 0) return diff >= 0.5 ? f + 1.0 : f;
  // negative: -2.5 -> -3, -2.4 -> -2
  double c = std::ceil(v);
  return (c - v) >= 0.5 ? c - 1.0 : c;
}

// max/min that ignore a NaN operand (NaN only when both are NaN).
inline double max_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}
inline double min_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? a : b;
}

inline double clamp_double(double v, double lo, double hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Saturating conversion of a pixel coordinate to an unsigned index in [0, limit]:
// negative values and NaN give 0.
inline uint32_t saturate_index(double v, uint32_t limit) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(v);
}

}  // namespace qx
