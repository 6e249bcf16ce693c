/*
 * Reduces a region of an RGBA frame to a small grid of grey values with mean 0 and deviation 1,
 * and compares such grids. extract_signature rounds the region to whole pixels, picks a grid,
 * averages four samples per cell and hands the raw values to signature_from_gray for normalising.
 * The deviation before normalising is kept as `spread`, since the grid itself no longer shows how
 * much contrast there was. has_signal uses it to tell flat pictures from usable ones.
 */
#include "core/signature.h"

#include <cmath>
#include <string>

#include "core/base.h"
#include "core/decimal.h"

namespace qx {
namespace {

struct Bounds {
  uint32_t x0, y0, W, H;
};

// Rounds outwards so that partly covered pixels count: x = 10.4 and w = 5.2 give columns 10 to 16,
// so W = 6. An empty span counts as one pixel, because grid_for divides by W.
Bounds region_bounds(const FrameView& f, const Rect& r) {
  uint32_t x0 = saturate_index(std::floor(r.x), f.width);
  uint32_t y0 = saturate_index(std::floor(r.y), f.height);
  uint32_t x1 = saturate_index(std::ceil(r.x + r.w), f.width);
  uint32_t y1 = saturate_index(std::ceil(r.y + r.h), f.height);
  uint32_t W = x1 > x0 ? x1 - x0 : 1;
  uint32_t H = y1 > y0 ? y1 - y0 : 1;
  return {x0, y0, W, H};
}

// Columns are held to 4..96 and rows follow the region's proportions, with at least 3. A 200 × 100
// region at 32 columns gets 16 rows; a 400 × 20 one rounds 1.6 to 2 and is raised to 3.
GridShape grid_for(uint32_t W, uint32_t H, uint32_t requested) {
  uint32_t cols = requested < 4 ? 4 : (requested > 96 ? 96 : requested);
  double r = round_half_away(static_cast<double>(cols) * H / W);
  uint32_t rows = r > 3 ? static_cast<uint32_t>(r) : 3;
  return {cols, rows};
}

void check_frame(const FrameView& f) {
  if (f.width == 0 || f.height == 0) QX_FATAL("帧尺寸不能为 0");
  uint64_t need = static_cast<uint64_t>(f.width) * f.height * 4;
  if (f.length < need) {
    std::string msg = "像素缓冲长度不足：";
    append_decimal(msg, f.length);
    msg += " < ";
    append_decimal(msg, need);
    QX_FATAL(msg);
  }
}

// Luma of the pixel at (row, col), both already clamped into the frame.
inline double luma(const FrameView& f, uint32_t row, uint32_t col) {
  const uint8_t* p = f.pixels + (static_cast<size_t>(row) * f.width + col) * 4;
  // The weights add up to 1, so the result stays within 0..255. Alpha is ignored.
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Needs size >= 1, since size - 1 would wrap at 0; check_frame ensures that for extract_signature.
inline uint32_t clamp_sample(double v, uint32_t size) {
  double r = round_half_away(v);
  // Written as a negation so that NaN also gives 0; converting NaN or a negative number to
  // uint32_t is undefined.
  if (!(r > 0)) return 0;
  double max = static_cast<double>(size - 1);
  return r > max ? size - 1 : static_cast<uint32_t>(r);
}

// Subtracts the mean and divides by the population standard deviation, or
// zeroes every value when that deviation is below `floor`; returns the deviation.
double normalize_in_place(std::vector<double>& values, double floor) {
  // Needs at least one value, which both callers check. For {1, 3} the mean is 2 and the deviation
  // 1, giving {-1, 1}.
  double n = static_cast<double>(values.size());
  double sum = 0;
  for (double v : values) sum += v;
  double mean = sum / n;
  double sq = 0;
  for (double v : values) sq += (v - mean) * (v - mean);
  double sd = std::sqrt(sq / n);
  if (sd < floor) {
    for (double& v : values) v = 0;
  } else {
    for (double& v : values) v = (v - mean) / sd;
  }
  return sd;
}

}  // namespace

// Uses the same two helpers as extract_signature, so a caller can size its buffer beforehand. Keep
// both on the same path: the export layer treats a differing size as fatal.
GridShape signature_shape(const FrameView& frame, const Rect& region, uint32_t cols) {
  Bounds b = region_bounds(frame, region);
  return grid_for(b.W, b.H, cols);
}

Signature extract_signature(const FrameView& frame, const Rect& region, uint32_t requested) {
  check_frame(frame);
  Bounds b = region_bounds(frame, region);
  GridShape g = grid_for(b.W, b.H, requested);
  double cw = static_cast<double>(b.W) / g.cols;
  double ch = static_cast<double>(b.H) / g.rows;
  // Samples sit a quarter cell either side of the centre, but at least one pixel away. With
  // 10-pixel cells and x0 = 0, the first centre is 5 and the samples at 2.5 and 7.5 round to
  // columns 3 and 8.
  double dx = max_ignore_nan(1.0, cw * 0.25);
  double dy = max_ignore_nan(1.0, ch * 0.25);

  std::vector<double> raw(static_cast<size_t>(g.cols) * g.rows);
  // Sample columns depend only on the column, so they are computed once per grid.
  std::vector<uint32_t> left(g.cols), right(g.cols);
  for (uint32_t c = 0; c < g.cols; ++c) {
    double cx = (c + 0.5) * cw + b.x0;
    left[c] = clamp_sample(cx - dx, frame.width);
    right[c] = clamp_sample(cx + dx, frame.width);
  }
  size_t i = 0;
  for (uint32_t r = 0; r < g.rows; ++r) {
    double cy = (r + 0.5) * ch + b.y0;
    uint32_t top = clamp_sample(cy - dy, frame.height);
    uint32_t bottom = clamp_sample(cy + dy, frame.height);
    for (uint32_t c = 0; c < g.cols; ++c) {
      double sum = luma(frame, top, left[c]);
      sum += luma(frame, top, right[c]);
      sum += luma(frame, bottom, left[c]);
      sum += luma(frame, bottom, right[c]);
      // Scales to 0..1, the range in which the limits on `spread` are meant.
      raw[i++] = (sum * 0.25) / 255.0;
    }
  }
  return signature_from_gray(g.cols, g.rows, std::move(raw));
}

Signature signature_from_gray(uint32_t cols, uint32_t rows, std::vector<double> values) {
  Signature s;
  s.cols = cols;
  s.rows = rows;
  // With no values `spread` stays unset, which has_signal reads as unknown, not as flat.
  if (values.empty()) return s;
  s.spread = normalize_in_place(values, 1e-4);
  s.gray = std::move(values);
  return s;
}

bool has_signal(const Signature& s) {
  if (!s.spread) return true;
  // On the 0..1 scale this is about 3 of 255 grey levels.
  if (*s.spread < 0.012) return false;
  if (s.cols < 2 || s.rows == 0) return true;
  double total = 0;
  size_t count = 0;
  for (uint32_t r = 0; r < s.rows; ++r) {
    for (uint32_t c = 0; c + 1 < s.cols; ++c) {
      size_t i = static_cast<size_t>(r) * s.cols + c;
      if (i + 1 >= s.gray.size()) break;
      // Measures the mean step between horizontal neighbours, within rows only. Cells alternating
      // between -1 and 1 give 2 and are rejected as noise; a row of four -1 then four 1 gives 2/7
      // and passes.
      total += std::fabs(s.gray[i + 1] - s.gray[i]);
      ++count;
    }
  }
  double roughness = count ? total / count : 0;
  return !(roughness > 1);
}

// For normalised inputs the mean product is their correlation: {-1, 1} with itself gives 1, with
// {1, -1} it gives -1. A flat grid is all zeros and so scores 0.
double signature_similarity(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum / static_cast<double>(a.size());
}

// Has a lower flatness limit than signature_from_gray (1e-6 against 1e-4) and drops the deviation.
std::vector<double> z_normalize(std::vector<double> values) {
  if (!values.empty()) normalize_in_place(values, 1e-6);
  return values;
}

}  // namespace qx
