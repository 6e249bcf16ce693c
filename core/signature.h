// A Signature is the core's picture of one frame: a small z-normalised gray grid
// cut from the region of interest of one lane. Signatures are plain owned values.
// `spread` (the population standard deviation of the raw cell values) is only
// known for signatures made from pixels in this process; signatures read from
// files or job packages carry none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

struct Signature {
  uint32_t cols = 0;
  uint32_t rows = 0;
  std::vector<double> gray;  // row-major, row 0 at the top
  std::optional<double> spread;
};

// A rectangle of floating-point numbers: pixels for frame regions and viewports,
// fractions for regions of interest.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};
using Roi = Rect;

// One RGBA frame held by the caller: 4 bytes per pixel, rows top to bottom.
struct FrameView {
  const uint8_t* pixels = nullptr;
  size_t length = 0;  // bytes available at pixels
  uint32_t width = 0;
  uint32_t height = 0;
};

// Cuts the signature of `region` (frame pixels) at `cols` columns. A zero frame
// size or a short buffer is a broken invariant: callers check sizes first.
Signature extract_signature(const FrameView& frame, const Rect& region, uint32_t cols);

// The grid size extract_signature would produce, without reading pixels.
struct GridShape {
  uint32_t cols = 0;
  uint32_t rows = 0;
};
GridShape signature_shape(const FrameView& frame, const Rect& region, uint32_t cols);

Signature signature_from_gray(uint32_t cols, uint32_t rows, std::vector<double> values);
bool has_signal(const Signature& s);
double signature_similarity(const std::vector<double>& a, const std::vector<double>& b);
std::vector<double> z_normalize(std::vector<double> values);

}  // namespace qx
