#include "core/yuv_rgba.h"

namespace qx {

namespace {

// Y scale and the four chroma weights in 16.16 fixed point: R = Y + rv·V,
// G = Y − gu·U − gv·V, B = Y + bu·U, with the matrix's Kr, Kb and the range's
// scales folded in. Written out as integers so that no floating-point step
// (and no compiler's or processor's take on it) stands between the samples and
// the bytes.
struct Weights {
  int32_t y, rv, gu, gv, bu;
};

constexpr Weights kWeights[3][2] = {
    // bt601: Kr 0.299, Kb 0.114
    {{76309, 104597, 25675, 53279, 132201}, {65536, 91881, 22553, 46802, 116130}},
    // bt709: Kr 0.2126, Kb 0.0722
    {{76309, 117489, 13975, 34925, 138438}, {65536, 103206, 12276, 30679, 121609}},
    // bt2020 (non-constant luminance): Kr 0.2627, Kb 0.0593
    {{76309, 110014, 12277, 42626, 140363}, {65536, 96639, 10784, 37444, 123299}},
};

inline uint8_t clamp_byte(int32_t v) {
  v = (v + 32768) >> 16;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row; SX is the chroma shift across, STEP the distance between a chroma
// plane's samples (2 for interleaved pairs).
template <int SX, int STEP>
void convert_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, const Weights& w,
                 int32_t y_offset, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t c = (x >> SX) * STEP;
    const int32_t cu = int32_t(u[c]) - 128, cv = int32_t(v[c]) - 128;
    const int32_t luma = (int32_t(y[x]) - y_offset) * w.y;
    out[4 * x + 0] = clamp_byte(luma + w.rv * cv);
    out[4 * x + 1] = clamp_byte(luma - w.gu * cu - w.gv * cv);
    out[4 * x + 2] = clamp_byte(luma + w.bu * cu);
    out[4 * x + 3] = 255;
  }
}

}  // namespace

uint32_t chroma_width(YuvLayout layout, uint32_t width) {
  return layout == YuvLayout::i444 ? width : width / 2 + width % 2;
}

uint32_t chroma_height(YuvLayout layout, uint32_t height) {
  return layout == YuvLayout::i420 || layout == YuvLayout::nv12 ? height / 2 + height % 2 : height;
}

size_t packed_picture_bytes(YuvLayout layout, uint32_t width, uint32_t height) {
  const size_t chroma = size_t(chroma_width(layout, width)) * chroma_height(layout, height);
  return size_t(width) * height + 2 * chroma;
}

YuvPicture packed_picture(YuvLayout layout, uint32_t width, uint32_t height, const uint8_t* data) {
  YuvPicture p;
  p.width = width;
  p.height = height;
  p.layout = layout;
  const size_t cw = chroma_width(layout, width), ch = chroma_height(layout, height);
  p.y = data;
  p.y_stride = width;
  p.u = data + size_t(width) * height;
  if (layout == YuvLayout::nv12) {
    p.u_stride = 2 * cw;
  } else {
    p.u_stride = cw;
    p.v = p.u + cw * ch;
    p.v_stride = cw;
  }
  return p;
}

void yuv_to_rgba(const YuvPicture& p, uint8_t* rgba) {
  const Weights& w = kWeights[static_cast<int>(p.matrix)][p.range == YuvRange::full ? 1 : 0];
  const int32_t y_offset = p.range == YuvRange::full ? 0 : 16;
  const bool half_rows = p.layout == YuvLayout::i420 || p.layout == YuvLayout::nv12;
  const size_t out_stride = size_t(p.width) * 4;
  for (uint32_t row = 0; row < p.height; ++row) {
    const uint32_t crow = half_rows ? row >> 1 : row;
    const uint8_t* y = p.y + row * p.y_stride;
    const uint8_t* u = p.u + crow * p.u_stride;
    uint8_t* out = rgba + row * out_stride;
    switch (p.layout) {
      case YuvLayout::i420:
      case YuvLayout::i422:
        convert_row<1, 1>(y, u, p.v + crow * p.v_stride, p.width, w, y_offset, out);
        break;
      case YuvLayout::i444:
        convert_row<0, 1>(y, u, p.v + crow * p.v_stride, p.width, w, y_offset, out);
        break;
      case YuvLayout::nv12:
        convert_row<1, 2>(y, u, u + 1, p.width, w, y_offset, out);
        break;
    }
  }
}

}  // namespace qx
