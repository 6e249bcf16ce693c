/*
 * Checks how a region of an RGBA frame becomes a normalised grid of grey values, and how two such
 * grids are compared. Most tests paint synthetic pixels, wrap them in a view and run
 * extract_signature with a region and a requested column count. The later ones feed short vectors
 * straight to signature_from_gray, z_normalize and signature_similarity. The tests share no state.
 */
#include "core/signature.h"

#include <gtest/gtest.h>

#include <random>

#include "core/tests/helpers.h"

namespace qx {
namespace {

using testing::frame_pixels;
using testing::view;

// Rows follow cols × height / width, so 32 columns of 1920 × 1080 give 18. Columns are held to
// 4..96 first, then rows get a floor of 3: 4 × 1080 / 1920 = 2.25 becomes 3. Rows have no matching
// cap here, as the 400 shows.
TEST(Signature, GridFollowsRegionAspectAndClampsColumns) {
  struct Case {
    uint32_t w, h, cols;
    uint32_t want_cols, want_rows;
  } cases[] = {
      {1920, 1080, 32, 32, 18}, {1440, 1080, 32, 32, 24}, {1920, 1080, 0, 4, 3},   {1920, 1080, 2, 4, 3},
      {1920, 1080, 4, 4, 3},    {1920, 1080, 200, 96, 54}, {10, 1000, 4, 4, 400}, {1000, 10, 32, 32, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4, 7);
    Signature s = extract_signature(view(px, c.w, c.h), {0, 0, double(c.w), double(c.h)}, c.cols);
    EXPECT_EQ(s.cols, c.want_cols) << c.w << "x" << c.h << " cols " << c.cols;
    EXPECT_EQ(s.rows, c.want_rows) << c.w << "x" << c.h << " cols " << c.cols;
    EXPECT_EQ(s.gray.size(), size_t(s.cols) * s.rows);
  }
}

TEST(Signature, FourPointSamplesClampAtTheFrameEdge) {
  // Luma equals 10 × column; 4 columns over 8 pixels sample x = 0|2, 2|4, 4|6, 6|7.
  auto px = frame_pixels(8, 6, [](uint32_t x, uint32_t) { return x * 10; });
  Signature s = extract_signature(view(px, 8, 6), {0, 0, 8, 6}, 4);
  ASSERT_EQ(s.rows, 3u);
  // Raw cells 10, 30, 50, 65 (/255): the last step is three quarters of the first.
  double step1 = s.gray[1] - s.gray[0], step3 = s.gray[3] - s.gray[2];
  // Normalising shifts and scales all cells alike, so the ratio of raw steps survives: (65 - 50) /
  // (30 - 10) = 0.75.
  EXPECT_NEAR(step3 / step1, 0.75, 1e-9);
  for (uint32_t r = 1; r < 3; ++r)
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(s.gray[r * 4 + c], s.gray[c]);
  ASSERT_TRUE(s.spread.has_value());
  EXPECT_GT(*s.spread, 0.05);
}

TEST(Signature, FlatAndNoisyPicturesHaveNoSignal) {
  auto flat = frame_pixels(64, 36, [](uint32_t, uint32_t) { return 90; });
  Signature f = extract_signature(view(flat, 64, 36), {0, 0, 64, 36}, 32);
  EXPECT_LT(*f.spread, 1e-12);
  for (double v : f.gray) EXPECT_EQ(v, 0);
  EXPECT_FALSE(has_signal(f));

  std::mt19937 rng(3);
  auto noise = frame_pixels(640, 360, [&](uint32_t, uint32_t) { return rng() % 256; });
  Signature n = extract_signature(view(noise, 640, 360), {0, 0, 640, 360}, 32);
  EXPECT_FALSE(has_signal(n));

  auto ramp = frame_pixels(640, 360, [](uint32_t x, uint32_t y) { return (x + y) / 4; });
  EXPECT_TRUE(has_signal(extract_signature(view(ramp, 640, 360), {0, 0, 640, 360}, 32)));

  // A grid without a recorded spread counts as having signal, even though these values are all 0.
  Signature from_file = f;
  from_file.spread.reset();
  EXPECT_TRUE(has_signal(from_file));
}

TEST(Signature, RegionOutsideTheFrameReadsOnlyInsidePixels) {
  auto px = frame_pixels(32, 18, [](uint32_t x, uint32_t y) { return x * 7 + y * 3; });
  FrameView f = view(px, 32, 18);
  // Wholly left of and above the frame: bounds collapse onto the corner pixel.
  Signature corner = extract_signature(f, {-100, -100, 50, 50}, 8);
  Signature edge = extract_signature(f, {0, 0, 1, 1}, 8);
  EXPECT_EQ(corner.gray, edge.gray);
  // Extending past the frame reads the same as the part inside.
  Signature past = extract_signature(f, {16, 0, 1000, 18}, 8);
  Signature inside = extract_signature(f, {16, 0, 16, 18}, 8);
  // Rows must come from the clipped region: 8 × 18 / 16 = 9, whereas the full width of 1000 would
  // give the floor of 3.
  EXPECT_EQ(past.rows, inside.rows);
  EXPECT_EQ(past.gray, inside.gray);
}

TEST(Signature, SimilarityIsCorrelationOfNormalisedGrids) {
  Signature a = testing::grid(16, 9, 1);
  std::vector<double> neg(a.gray);
  for (double& v : neg) v = -v;
  EXPECT_NEAR(signature_similarity(a.gray, a.gray), 1, 1e-12);
  EXPECT_NEAR(signature_similarity(a.gray, neg), -1, 1e-12);
  // Unequal lengths and empty grids score 0.
  EXPECT_EQ(signature_similarity(a.gray, std::vector<double>(a.gray.begin(), a.gray.end() - 1)), 0);
  EXPECT_EQ(signature_similarity({}, {}), 0);
}

TEST(Signature, NormalisationFloors) {
  Signature s = signature_from_gray(2, 2, {0.5, 0.5, 0.5, 0.50001});
  for (double v : s.gray) EXPECT_EQ(v, 0);  // spread below 1e-4
  EXPECT_FALSE(signature_from_gray(2, 2, {}).spread.has_value());
  // The last value deviates by 1e-5 here and in the grid above, a standard deviation of about
  // 4.3e-6. That lies between the two floors, so only z_normalize keeps it.
  std::vector<double> z = z_normalize({1, 1, 1, 1.00001});  // spread above 1e-6
  EXPECT_NE(z[3], 0);
  EXPECT_TRUE(z_normalize({}).empty());
}

TEST(SignatureDeath, BadFrameSizesAreFatal) {
  std::vector<uint8_t> px(10);
  EXPECT_DEATH(extract_signature(FrameView{px.data(), px.size(), 0, 5}, {0, 0, 1, 1}, 8), "帧尺寸不能为 0");
  EXPECT_DEATH(extract_signature(FrameView{px.data(), px.size(), 2, 2}, {0, 0, 1, 1}, 8),
               "像素缓冲长度不足：10 < 16");
}

}  // namespace
}  // namespace qx
