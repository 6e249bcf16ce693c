/*
 * Works out which rectangle of a decoded frame to look at, as fractions of the frame, and how a
 * frame divides into lanes. frame_viewport joins the steps: it decodes one frame, finds the lit
 * picture inside dark borders, then cuts that box to the aspect. The other functions compute from
 * their arguments alone and share no state.
 */
#include "host/framing.h"

#include <algorithm>
#include <cmath>

namespace qx::host {

namespace {

constexpr int kCols = 64;
constexpr int kRows = 36;

}  // namespace

double aspect_ratio(std::string_view aspect) { return aspect == "4:3" ? 4.0 / 3.0 : 16.0 / 9.0; }

Roi active_picture_box(const RgbaFrame& frame) {
  const Roi whole{0, 0, 1, 1};
  const uint32_t W = frame.width, H = frame.height;
  // The size check keeps the pixel reads below inside the buffer.
  if (W == 0 || H == 0 || frame.pixels.size() < static_cast<size_t>(W) * H * 4) return whole;

  // A coarse grid is enough to find bars that are tens of pixels wide.
  bool lit[kRows][kCols];
  for (int r = 0; r < kRows; ++r) {
    uint32_t py = std::min(static_cast<uint32_t>(std::floor((r + 0.5) * H / kRows)), H - 1);
    for (int c = 0; c < kCols; ++c) {
      uint32_t px = std::min(static_cast<uint32_t>(std::floor((c + 0.5) * W / kCols)), W - 1);
      const uint8_t* p = frame.pixels.data() + (static_cast<size_t>(py) * W + px) * 4;
      double luma = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
      lit[r][c] = luma > 0.1;
    }
  }
  int c0 = -1, c1 = -1, r0 = -1, r1 = -1;
  for (int c = 0; c < kCols; ++c) {
    int n = 0;
    for (int r = 0; r < kRows; ++r) n += lit[r][c];
    // A column counts when at least 9 of its 36 samples are lit and a row when at least 16 of its
    // 64 are, about a quarter each, so a small bright mark in a border does not widen the box.
    // With 240-pixel side bars on 1920x1080, columns 8 to 55 pass, giving x = 0.125 and w = 0.75.
    if (n > 8) {
      if (c0 < 0) c0 = c;
      c1 = c;
    }
  }
  for (int r = 0; r < kRows; ++r) {
    int n = 0;
    for (int c = 0; c < kCols; ++c) n += lit[r][c];
    if (n > 15) {
      if (r0 < 0) r0 = r;
      r1 = r;
    }
  }
  if (c0 < 0 || r0 < 0) return whole;
  Roi box{static_cast<double>(c0) / kCols, static_cast<double>(r0) / kRows,
          static_cast<double>(c1 - c0 + 1) / kCols, static_cast<double>(r1 - r0 + 1) / kRows};
  if (box.w * box.h < 0.5) return whole;
  return box;
}

Roi fit_aspect_roi(double width, double height, const Roi& box, std::string_view aspect) {
  const double A = aspect_ratio(aspect);
  const double W = std::max(width, 1.0), H = std::max(height, 1.0);
  const double bw = std::max(W * box.w, 1.0), bh = std::max(H * box.h, 1.0);
  Roi out = box;
  // A box too wide for the aspect keeps its height, any other keeps its width. At 16:9 a 1440x1080
  // box in a 1920x1080 frame keeps w = 0.75 and gets h = 810 / 1080 = 0.75.
  if (bw / bh > A) {
    out.w = A * bh / W;
    out.x = box.x + (box.w - out.w) / 2;
  } else {
    out.h = bw / A / H;
    out.y = box.y + (box.h - out.h) / 2;
  }
  return out;
}

Roi center_crop_roi(double width, double height, std::string_view aspect) {
  const double A = aspect_ratio(aspect);
  const double F = std::max(width, 1.0) / std::max(height, 1.0);
  if (F > A) return Roi{(1 - A / F) / 2, 0, A / F, 1};
  return Roi{0, (1 - F / A) / 2, 1, F / A};
}

std::optional<Roi> frame_viewport(const std::filesystem::path& video, const VideoInfo& info, double time,
                                  std::string_view aspect, const HostEnv& env) {
  double t = time > 0 ? time : 0.0;  // NaN counts as 0
  auto frame = grab_frame(video, info, t, env);
  if (!frame) return std::nullopt;
  return fit_aspect_roi(frame->width, frame->height, active_picture_box(*frame), aspect);
}

std::vector<LaneViewport> lane_layout(double width, double height, bool single) {
  const double W = std::floor(std::max(width, 1.0)), H = std::floor(std::max(height, 1.0));
  if (single) return {LaneViewport{1, 0, 0, W, H}};
  const double w1 = std::floor(W / 2), h1 = std::floor(H / 2);
  // The right and bottom lanes take the odd pixel, so the four lanes cover the frame without a
  // gap: a width of 1921 splits into 960 and 961.
  const double w2 = W - w1, h2 = H - h1;
  return {
      LaneViewport{1, 0, 0, w1, h1},
      LaneViewport{2, w1, 0, w2, h1},
      LaneViewport{3, 0, h1, w1, h2},
      LaneViewport{4, w1, h1, w2, h2},
  };
}

}  // namespace qx::host
