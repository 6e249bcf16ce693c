/*
 * Pins the integer conversion to exact bytes, from single pixels up to whole pictures. A 1 × 1
 * picture without chroma subsampling serves as the reference: known colours are checked on it
 * first, then pixels of a subsampled picture are compared with it. Converting in bands is held
 * against converting in one go. The last test goes through the address-and-size interface instead,
 * where 1 means converted and 0 refused.
 */
#include "core/yuv_rgba.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/session_table.h"

namespace qx {
namespace {

// One pixel's RGBA from a 4:4:4 sample.
std::array<uint8_t, 4> pixel(uint8_t y, uint8_t u, uint8_t v, YuvMatrix m, YuvRange r) {
  // The samples are by-value parameters, so p points at this call's own copies and is good only
  // until the return.
  YuvPicture p;
  p.width = p.height = 1;
  p.layout = YuvLayout::i444;
  p.y = &y;
  p.u = &u;
  p.v = &v;
  p.y_stride = p.u_stride = p.v_stride = 1;
  p.matrix = m;
  p.range = r;
  std::array<uint8_t, 4> out{};
  yuv_to_rgba(p, out.data());
  return out;
}

using Px = std::array<uint8_t, 4>;

TEST(YuvRgba, RangeEndsAndPrimaries) {
  const auto L = YuvRange::limited, F = YuvRange::full;
  const auto b601 = YuvMatrix::bt601, b709 = YuvMatrix::bt709;
  EXPECT_EQ(pixel(16, 128, 128, b601, L), (Px{0, 0, 0, 255}));
  // Depends on the rounding half: (235 − 16) · 76309 = 16711671 is 9 short of 255 · 65536, so
  // without the added 32768 the shift would give 254.
  EXPECT_EQ(pixel(235, 128, 128, b601, L), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(0, 128, 128, b709, F), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel(255, 128, 128, b709, F), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(126, 128, 128, b601, L), (Px{128, 128, 128, 255}));
  // Studio red of each matrix (its 8-bit samples) is red within a unit; read
  // with the other matrix it is not.
  EXPECT_EQ(pixel(81, 90, 240, b601, L), (Px{254, 0, 0, 255}));
  EXPECT_EQ(pixel(63, 102, 240, b709, L), (Px{255, 1, 0, 255}));
  // Green is (65 · 76309 + 38 · 13975 − 112 · 34925 + 32768) >> 16 = 24; the BT.601 weights bring
  // the same samples to 0.
  EXPECT_EQ(pixel(81, 90, 240, b709, L), (Px{255, 24, 0, 255}));
  // Below black and above white clamp.
  EXPECT_EQ(pixel(0, 0, 0, b601, L), (Px{0, 136, 0, 255}));
}

TEST(YuvRgba, EachChromaSampleCoversItsBlockAndNv12MatchesI420) {
  // 3 × 3 luma, 2 × 2 chroma (odd sizes round up).
  constexpr uint32_t w = 3, h = 3;
  EXPECT_EQ(packed_picture_bytes(YuvLayout::i420, w, h), 9u + 2 * 4);
  // 4:2:2 halves only the width, so each chroma plane keeps all 3 rows: 2 × 3 = 6 bytes.
  EXPECT_EQ(packed_picture_bytes(YuvLayout::i422, w, h), 9u + 2 * 6);
  std::vector<uint8_t> i420 = {100, 110, 120, 130, 140, 150, 160, 170, 180,  // Y
                               60,  90,  120, 200,                           // U
                               70,  100, 150, 220};                          // V
  std::vector<uint8_t> nv12(i420.begin(), i420.begin() + 9);
  for (int k = 0; k < 4; ++k) {
    // U goes first in each pair, so the plane starts 60, 70, 90, 100.
    nv12.push_back(i420[9 + k]);
    nv12.push_back(i420[13 + k]);
  }
  std::vector<uint8_t> a(w * h * 4), b(w * h * 4);
  yuv_to_rgba(packed_picture(YuvLayout::i420, w, h, i420.data()), a.data());
  yuv_to_rgba(packed_picture(YuvLayout::nv12, w, h, nv12.data()), b.data());
  EXPECT_EQ(a, b);
  // Pixel (2, 2) takes chroma sample (1, 1); pixel (1, 1) sample (0, 0).
  auto at = [&](uint32_t x, uint32_t y) {
    return Px{a[4 * (y * w + x)], a[4 * (y * w + x) + 1], a[4 * (y * w + x) + 2], a[4 * (y * w + x) + 3]};
  };
  // packed_picture leaves matrix and range at their defaults, hence BT.601 limited for the
  // reference.
  EXPECT_EQ(at(2, 2), pixel(180, 200, 220, YuvMatrix::bt601, YuvRange::limited));
  EXPECT_EQ(at(1, 1), pixel(140, 60, 70, YuvMatrix::bt601, YuvRange::limited));
}

TEST(YuvRgba, BandsOfRowsGiveTheWholePictureBytes) {
  constexpr uint32_t w = 7, h = 9;
  for (YuvLayout layout : {YuvLayout::i420, YuvLayout::i422, YuvLayout::i444, YuvLayout::nv12}) {
    std::vector<uint8_t> planes(packed_picture_bytes(layout, w, h));
    // 37 is odd, so values repeat only after 256 bytes; even the 189 bytes of 4:4:4 are all
    // different, and a misplaced row or plane reads other samples.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = uint8_t(i * 37 + 11);
    const YuvPicture whole = packed_picture(layout, w, h, planes.data());
    std::vector<uint8_t> a(w * h * 4), b(w * h * 4);
    yuv_to_rgba(whole, a.data());
    yuv_to_rgba(picture_rows(whole, 0, 4), b.data());
    // The split row must be even where chroma rows are halved: from row 3, the band would give
    // rows 3 and 4 the same chroma row, while the whole picture uses 1 and 2. Output resumes 4 · 7
    // · 4 = 112 bytes in.
    yuv_to_rgba(picture_rows(whole, 4, 5), b.data() + 4 * w * 4);
    EXPECT_EQ(a, b) << int(layout);
  }
}

TEST(YuvRgba, ExportRefusesPlanesOutsideTheirBlock) {
  constexpr uint32_t w = 4, h = 2;
  std::vector<uint8_t> src(w * h + 2 * 2, 128), out(w * h * 4);
  const auto s = api::addr_of(src.data()), o = api::addr_of(out.data());
  const uint32_t n = uint32_t(src.size()), cap = uint32_t(out.size());
  // I420 at 4 × 2: Y 4 × 2, U and V 2 × 1.
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 0, 0, 4, 8, 2, 10, 2, 0, 0, o, cap), 1u);
  // Limited range stretches the grey: ((128 − 16) · 76309 + 32768) >> 16 = 130.
  EXPECT_EQ(out[0], 130);
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 0, 0, 4, 8, 2, 11, 2, 0, 0, o, cap), 0u);  // V past the end
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 0, 0, 3, 8, 2, 10, 2, 0, 0, o, cap), 0u);  // stride below a row
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 0, 0, 4, 8, 2, 10, 2, 0, 0, o, cap - 1), 0u);
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 4, 0, 4, 8, 2, 10, 2, 0, 0, o, cap), 0u);  // no such layout
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 0, 0, 4, 8, 2, 10, 2, 3, 0, o, cap), 0u);  // no such matrix
  EXPECT_EQ(api::yuv_to_rgba(0, n, w, h, 0, 0, 4, 8, 2, 10, 2, 0, 0, o, cap), 0u);
  // NV12: one U, V plane of 2 pairs.
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 3, 0, 4, 8, 4, 0, 0, 1, 1, o, cap), 1u);
  EXPECT_EQ(api::yuv_to_rgba(s, n, w, h, 3, 0, 4, 9, 4, 0, 0, 1, 1, o, cap), 0u);
}

}  // namespace
}  // namespace qx
