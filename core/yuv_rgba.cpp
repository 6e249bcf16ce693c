#include "core/yuv_rgba.h"

#include <bit>
#include <cstring>
#include <vector>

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

inline uint32_t clamp_byte(int32_t v) {
  v >>= 16;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Each chroma sample's three terms, computed once per chroma row and spread
// over the pixels it covers, so that the per-pixel loop is plain arithmetic on
// consecutive values (which compilers turn into vector code; integer vector
// code gives exactly the scalar results).
struct ChromaTerms {
  std::vector<int32_t> r, g, b;
  explicit ChromaTerms(uint32_t width) : r(width), g(width), b(width) {}

  template <int SX, int STEP>
  void fill(const uint8_t* u, const uint8_t* v, uint32_t width, const Weights& w) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t c = (x >> SX) * STEP;
      const int32_t cu = int32_t(u[c]) - 128, cv = int32_t(v[c]) - 128;
      r[x] = w.rv * cv;
      g[x] = -w.gu * cu - w.gv * cv;
      b[x] = w.bu * cu;
    }
  }
};

void luma_row(const uint8_t* y, const ChromaTerms& t, uint32_t width, const Weights& w, int32_t y_offset,
              uint8_t* out) {
  const int32_t* tr = t.r.data();
  const int32_t* tg = t.g.data();
  const int32_t* tb = t.b.data();
  const int32_t bias = 32768 - y_offset * w.y;  // rounding, and the luma offset
  if constexpr (std::endian::native == std::endian::little) {
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t l = int32_t(y[x]) * w.y + bias;
      const uint32_t px = clamp_byte(l + tr[x]) | clamp_byte(l + tg[x]) << 8 | clamp_byte(l + tb[x]) << 16 |
                          0xFF000000u;
      std::memcpy(out + 4 * size_t(x), &px, 4);
    }
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t l = int32_t(y[x]) * w.y + bias;
      out[4 * x + 0] = uint8_t(clamp_byte(l + tr[x]));
      out[4 * x + 1] = uint8_t(clamp_byte(l + tg[x]));
      out[4 * x + 2] = uint8_t(clamp_byte(l + tb[x]));
      out[4 * x + 3] = 255;
    }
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

YuvPicture picture_rows(const YuvPicture& picture, uint32_t first, uint32_t count) {
  YuvPicture band = picture;
  const bool half_rows = picture.layout == YuvLayout::i420 || picture.layout == YuvLayout::nv12;
  const size_t chroma_first = half_rows ? first / 2 : first;
  band.height = count;
  band.y += first * picture.y_stride;
  band.u += chroma_first * picture.u_stride;
  if (band.v) band.v += chroma_first * picture.v_stride;
  return band;
}

void yuv_to_rgba(const YuvPicture& p, uint8_t* rgba) {
  const Weights& w = kWeights[static_cast<int>(p.matrix)][p.range == YuvRange::full ? 1 : 0];
  const int32_t y_offset = p.range == YuvRange::full ? 0 : 16;
  const bool half_rows = p.layout == YuvLayout::i420 || p.layout == YuvLayout::nv12;
  const size_t out_stride = size_t(p.width) * 4;
  ChromaTerms terms(p.width);
  for (uint32_t row = 0; row < p.height; ++row) {
    const uint32_t crow = half_rows ? row >> 1 : row;
    if (!half_rows || row % 2 == 0) {
      const uint8_t* u = p.u + crow * p.u_stride;
      switch (p.layout) {
        case YuvLayout::i420:
        case YuvLayout::i422:
          terms.fill<1, 1>(u, p.v + crow * p.v_stride, p.width, w);
          break;
        case YuvLayout::i444:
          terms.fill<0, 1>(u, p.v + crow * p.v_stride, p.width, w);
          break;
        case YuvLayout::nv12:
          terms.fill<1, 2>(u, u + 1, p.width, w);
          break;
      }
    }
    luma_row(p.y + row * p.y_stride, terms, p.width, w, y_offset, rgba + row * out_stride);
  }
}

}  // namespace qx
