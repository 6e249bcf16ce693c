#include "host/window_times.h"

#include <gtest/gtest.h>

#include "host/probe.h"

#include "host/tests/test_support.h"

namespace qx::host {
namespace {

using test::frame_index;
using test::real_tools;
using test::video;

// Every frame of a sample window gets the presentation time the judge's frame
// list gives it, and the window begins with the first frame at or after its
// planned start, whatever the container's timestamps.
TEST(WindowTimes, EachDecodedFrameHasItsOwnPresentationTime) {
  struct Case {
    const char* file;
    double at;
  } cases[] = {
      {"index.mkv", 1.01},  // off the 25 fps grid by a quarter frame
      {"vfr.mkv", 0.93},    // 100 ms frames after the first 0.4 s
      {"late.ts", 1.2},     // picture 0.5 s after the sound, clock from about 11 s
      {"vp9mkv", 0.5},      // a key frame only every 5 frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = std::string(c.file) == "vp9mkv" ? "vp9.mkv" : c.file;
    auto info = probe_video(video(file), real_tools());
    ASSERT_TRUE(info.ok()) << info.error();
    // The judge's frame times, and the listing sampling reads without decoding.
    auto all = probe_frame_times(video(file), real_tools());
    ASSERT_TRUE(all.has_value());
    auto listed = probe_packet_times(video(file), real_tools());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, *all);
    DecodeWindow planned = decode_window(info->fps, info->duration, {c.at});
    TimedWindow timed = timed_window(planned, listed);
    ASSERT_TRUE(timed.times.has_value());
    std::vector<int> seen;
    auto n = decode_frames(video(file), info.value(), timed.window, [&](const RgbaFrame& f, size_t i) {
      const int k = frame_index(f);
      seen.push_back(k);
      ASSERT_TRUE(k >= 0 && static_cast<size_t>(k) < all->size());
      ASSERT_TRUE(timed.time_of(i).has_value()) << "frame " << i;
      EXPECT_DOUBLE_EQ(*timed.time_of(i), (*all)[static_cast<size_t>(k)]) << "frame " << i;
      if (i > 0) EXPECT_EQ(k, seen[i - 1] + 1);
    }, real_tools());
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_FALSE(seen.empty());
    const size_t first = static_cast<size_t>(seen.front());
    EXPECT_GE((*all)[first], planned.start);
    if (first > 0) EXPECT_LT((*all)[first - 1], planned.start);
  }
}

TEST(WindowTimes, WithoutUsableFrameTimesTheWindowCountsFromItsStart) {
  const DecodeWindow planned{0.04, 0.92, 1.08};
  const std::optional<std::vector<double>> cases[] = {std::nullopt, std::vector<double>{},
                                                      std::vector<double>{0.9, 0.94, 0.94, 0.98}};
  for (const auto& times : cases) {
    TimedWindow timed = timed_window(planned, times);
    EXPECT_FALSE(timed.times.has_value());
    EXPECT_EQ(timed.window.start, 0.92);
    EXPECT_EQ(timed.window.end, 1.08);
    EXPECT_DOUBLE_EQ(*timed.time_of(2), 1.0);
  }
  EXPECT_FALSE(probe_packet_times("/v.mkv", test::StubEnv().env).has_value());  // no ffprobe at all
}

}  // namespace
}  // namespace qx::host
