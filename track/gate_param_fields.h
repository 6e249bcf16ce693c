// Where each of the 26 per-gate parameters lives in GateParams, by file key and
// in table order. Internal to track/: the reader, writer, table and edits walk
// this list instead of spelling the 26 out four times.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/params.h"

namespace qx::detail {

enum class FieldKind { real, count, flag, peak };

struct GateParamField {
  std::string_view name;
  FieldKind kind;
  double GateParams::*real = nullptr;    // FieldKind::real
  uint32_t GateParams::*count = nullptr; // FieldKind::count
  bool GateParams::*flag = nullptr;      // FieldKind::flag and FieldKind::peak (on = cross)
};

const std::array<GateParamField, 26>& gate_param_fields();

// Saturating conversion to an unsigned count: the fraction is dropped,
// negative values and NaN give 0.
uint32_t to_count(double v);

}  // namespace qx::detail
