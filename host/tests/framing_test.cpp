/*
 * Checks how a picture is found inside a frame, how an aspect is cut from it, and how a frame is
 * split into lanes. The early tests build RGBA frames in memory, so each expected fraction follows
 * from the painted pixels. The last two run probed recordings through the same steps, so they need
 * the generated videos and working ffmpeg tools. Regions are fractions of the frame, while lanes
 * are in pixels.
 */
#include "host/framing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/tests/test_support.h"

namespace qx::host {
namespace {

using test::real_tools;
using test::video;

// The value fills the alpha byte too. Widening before the multiplication keeps the byte count out
// of 32-bit arithmetic.
RgbaFrame flat_frame(uint32_t w, uint32_t h, uint8_t value) {
  RgbaFrame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<size_t>(w) * h * 4, value);
  return f;
}

// Ranges are half-open and must lie inside the frame, as nothing is clipped. Alpha keeps its old
// value.
void paint(RgbaFrame& f, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t value) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = &f.pixels[(static_cast<size_t>(y) * f.width + x) * 4];
      p[0] = p[1] = p[2] = value;
    }
  }
}

void expect_roi(const Roi& got, const Roi& want) {
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
  EXPECT_NEAR(got.w, want.w, 1e-12);
  EXPECT_NEAR(got.h, want.h, 1e-12);
}

TEST(Framing, PillarboxedPicture) {
  // Bars of 160 pixels on each side leave columns 160 to 1119: x = 160/1280 = 0.125 and w =
  // 960/1280 = 0.75. That 960x720 box is already 4:3; 16:9 needs only 540 of its 720 rows, hence h
  // = 0.75 and y = 0.125.
  RgbaFrame f = flat_frame(1280, 720, 200);
  paint(f, 0, 160, 0, 720, 0);
  paint(f, 1120, 1280, 0, 720, 0);
  Roi box = active_picture_box(f);
  expect_roi(box, {0.125, 0, 0.75, 1});
  expect_roi(fit_aspect_roi(1280, 720, box, "16:9"), {0.125, 0.125, 0.75, 0.75});
  expect_roi(fit_aspect_roi(1280, 720, box, "4:3"), {0.125, 0, 0.75, 1});
}

TEST(Framing, NoClearPictureGivesTheWholeFrame) {
  expect_roi(active_picture_box(flat_frame(320, 180, 0)), {0, 0, 1, 1});
  RgbaFrame small = flat_frame(320, 180, 0);
  paint(small, 0, 160, 0, 90, 255);  // a lit quarter only
  expect_roi(active_picture_box(small), {0, 0, 1, 1});
  // Dim but not black (below the 0.1 brightness line) counts as unlit.
  expect_roi(active_picture_box(flat_frame(320, 180, 25)), {0, 0, 1, 1});
}

// The word must match exactly: a trailing space or a slash falls back to 16:9, as the empty word
// does.
TEST(Framing, Aspects) {
  struct Case {
    const char* word;
    double ratio;
  } cases[] = {{"4:3", 4.0 / 3}, {"16:9", 16.0 / 9}, {"", 16.0 / 9}, {"4:3 ", 16.0 / 9}, {"4/3", 16.0 / 9}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(aspect_ratio(c.word), c.ratio) << c.word;

  // 4:3 at 1080 rows is 1440 columns, 1440/1920 = 0.75, and the rest is split evenly between both
  // sides.
  expect_roi(center_crop_roi(1920, 1080, "4:3"), {0.125, 0, 0.75, 1});
  expect_roi(center_crop_roi(1920, 1080, "16:9"), {0, 0, 1, 1});
  expect_roi(center_crop_roi(1440, 1080, "16:9"), {0, 0.125, 1, 0.75});
  expect_roi(center_crop_roi(0, 0, "4:3"), {0, 0.125, 1, 0.75});  // sizes count at least 1
}

TEST(Framing, LaneLayouts) {
  auto one = lane_layout(1920.7, 1080, true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].lane, 1u);
  EXPECT_EQ(one[0].w, 1920);
  EXPECT_EQ(one[0].h, 1080);

  // Odd sizes must leave no gap: 1921 splits into 960 and 961, 1081 into 540 and 541, with the
  // extra pixel going to the right and bottom lanes.
  auto four = lane_layout(1921, 1081, false);
  ASSERT_EQ(four.size(), 4u);
  const LaneViewport want[] = {
      {1, 0, 0, 960, 540}, {2, 960, 0, 961, 540}, {3, 0, 540, 960, 541}, {4, 960, 540, 961, 541}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four[i].lane, want[i].lane);
    EXPECT_EQ(four[i].x, want[i].x);
    EXPECT_EQ(four[i].y, want[i].y);
    EXPECT_EQ(four[i].w, want[i].w);
    EXPECT_EQ(four[i].h, want[i].h);
  }
}

TEST(Framing, DvrRecording) {
  auto info = probe_video(video("dvr43.mp4"), real_tools());
  ASSERT_TRUE(info.ok()) << info.error();
  auto four_three = frame_viewport(video("dvr43.mp4"), info.value(), 0.5, "4:3", real_tools());
  ASSERT_TRUE(four_three.has_value());
  expect_roi(*four_three, {0.125, 0, 0.75, 1});
  // A time that is not a number still yields a viewport, whereas 30 s, far past the end of this
  // one-second clip, yields none.
  auto wide = frame_viewport(video("dvr43.mp4"), info.value(), NAN, "16:9", real_tools());
  ASSERT_TRUE(wide.has_value());
  expect_roi(*wide, {0.125, 0.125, 0.75, 0.75});
  EXPECT_FALSE(frame_viewport(video("dvr43.mp4"), info.value(), 30, "4:3", real_tools()).has_value());
}

TEST(Framing, QuadRecordingLanesHoldTheirQuarters) {
  auto info = probe_video(video("quad.mkv"), real_tools());
  ASSERT_TRUE(info.ok());
  auto frame = grab_frame(video("quad.mkv"), info.value(), 0.2, real_tools());
  ASSERT_TRUE(frame.has_value());
  // Indexed by lane number minus one, since lanes count from 1.
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (const auto& lane : lane_layout(info->width, info->height, false)) {
    // Every pixel of the lane but the shared odd column and row.
    for (uint32_t y = static_cast<uint32_t>(lane.y) + 1; y + 1 < lane.y + lane.h; ++y) {
      for (uint32_t x = static_cast<uint32_t>(lane.x) + 1; x + 1 < lane.x + lane.w; ++x) {
        const uint8_t* p = &frame->pixels[(static_cast<size_t>(y) * frame->width + x) * 4];
        const uint8_t* c = colours[lane.lane - 1];
        ASSERT_TRUE(p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) << "lane " << lane.lane << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace qx::host
