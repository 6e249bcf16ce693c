// Sampling stores each picture under the time the judge gives it. On videos
// whose frames do not lie on whole multiples of the frame interval from the
// file's start (a picture that starts after the sound, a variable frame
// rate), the cross frame stored for the asked moment must be the very frame
// that a scan of `test` judges at that moment.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/signature.h"
#include "host/decode.h"
#include "host/probe.h"
#include "host/tests/test_support.h"
#include "json/json.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using host::test::TempFolder;

// Frame number N as 8 gray stripes, the convention of the host's test videos.
const std::string kStripes =
    "format=rgb24,geq=r='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)':g='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)'"
    ":b='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)'";

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-nostdin", "-hide_banner", "-v", "error", "-y"});
  auto r = platform::capture({"ffmpeg", args});
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error().message);
}

// A picture at `fps` that starts 0.037 s after the sound, as onboard
// recorders write it: the file starts at 0, its frames at 0.037 + k / fps.
fs::path late_picture(const fs::path& dir, int fps, int seconds) {
  const fs::path raw = dir / ("raw" + std::to_string(fps) + ".mp4");
  const fs::path out = dir / ("late" + std::to_string(fps) + ".mp4");
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=black:s=64x36:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) + "," + kStripes, "-c:v",
          "libx264", "-pix_fmt", "yuv420p", "-video_track_timescale", "3000", raw.string()});
  ffmpeg({"-itsoffset", "0.037", "-i", raw.string(), "-f", "lavfi", "-t", std::to_string(seconds), "-i",
          "anullsrc=r=8000:cl=mono", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac",
          "-video_track_timescale", "3000", out.string()});
  return out;
}

// Frames 70 and 30 ms apart in turn (20 fps on average; the encoder moves the
// first to 0).
fs::path variable_rate(const fs::path& dir) {
  const fs::path out = dir / "vfr.mp4";
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=black:s=64x36:r=20:d=6," + kStripes +
              ",settb=1/3000,setpts='(0.037+N*0.05+0.02*mod(N\\,2))/TB'",
          "-f", "lavfi", "-t", "6", "-i", "anullsrc=r=8000:cl=mono", "-map", "0:v", "-map", "1:a", "-fps_mode",
          "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-video_track_timescale", "3000", "-c:a", "aac",
          out.string()});
  return out;
}

class SampleTimes : public ::testing::Test {
 protected:
  TempFolder work_;

  struct Run {
    int code = -1;
    std::string out, err;
  };

  Run sample(const fs::path& track, const fs::path& video, double at) {
    platform::Environment env = platform::Environment::current();
    env.set("LOCALAPPDATA", (work_.path / "data").string());
    std::ostringstream t;
    t << at;
    platform::Command cmd{QX_CLI_PATH,
                          {"sample", track.string(), "--video", video.string(), "--gate", "1", "--at", t.str(),
                           "--no-thumb"},
                          &env};
    cmd.err = platform::Stdio::pipe;
    auto r = platform::capture(cmd);
    Run out;
    if (!r.ok()) return out;
    out.code = r->status.code.value_or(-1);
    out.out = r->out;
    out.err = r->err;
    return out;
  }

  // A one-gate track judging the whole picture, so no framing step decides
  // the region.
  fs::path new_track(const std::string& name) {
    fs::path track = work_.path / (name + ".race");
    host::test::write_file(track, R"({"name":"采样时刻","version":13,"roi":{"x":0,"y":0,"w":1,"h":1},)"
                                  R"("gates":[{"id":"g1","label":"门","kind":"both","enabled":true}]})");
    return track;
  }

  // The gray grid stored for the cross sample at `at`.
  static std::optional<std::vector<double>> stored_cross(const fs::path& track, double at, uint32_t& cols) {
    json::ParseResult doc = json::parse(host::test::read_text(track));
    if (!doc.ok) return std::nullopt;
    const json::Value* samples = doc.value.find("samples");
    const json::Value* pool = samples ? samples->find("g1") : nullptr;
    if (!pool) return std::nullopt;
    for (const json::Value& s : pool->items) {
      if (s.find("phase")->text != "cross" || s.find("mediaTime")->number != at) continue;
      const json::Value* sig = s.find("signature");
      cols = static_cast<uint32_t>(sig->find("cols")->number);
      std::vector<double> gray;
      for (const json::Value& g : sig->find("gray")->items) gray.push_back(g.number);
      return gray;
    }
    return std::nullopt;
  }
};

TEST_F(SampleTimes, TheCrossFrameOfTheAskedMomentIsTheFrameTheJudgeSeesThere) {
  struct Case {
    std::string name;
    fs::path video;
    double at;
  } cases[] = {
      {"5fps", late_picture(work_.path, 5, 12), 6.8},
      {"30fps", late_picture(work_.path, 30, 8), 4.51},
      {"vfr", variable_rate(work_.path), 2.26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path track = new_track(c.name);
    Run r = sample(track, c.video, c.at);
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    // The judge's frame at that moment: the frame whose presentation time is
    // nearest, by a clear margin, among the times `test` gives its frames.
    auto info = host::probe_video(c.video);
    ASSERT_TRUE(info.ok()) << info.error();
    auto times = host::probe_frame_times(c.video);
    ASSERT_TRUE(times.has_value());
    size_t k = 0;
    double second = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < times->size(); ++i) {
      double d = std::fabs((*times)[i] - c.at);
      if (d < std::fabs((*times)[k] - c.at)) {
        second = std::fabs((*times)[k] - c.at);
        k = i;
      } else {
        second = std::min(second, d);
      }
    }
    ASSERT_GT(second - std::fabs((*times)[k] - c.at), 0.01);
    host::RgbaFrame judged;
    auto scanned = host::stream_frames(c.video, info.value(), 0, 0, [&](const host::RgbaFrame& f, size_t i) {
      if (i == k) judged = f;
    });
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    ASSERT_EQ(host::test::frame_index(judged), static_cast<int>(k));

    uint32_t cols = 0;
    auto gray = stored_cross(track, c.at, cols);
    ASSERT_TRUE(gray.has_value()) << "no cross sample stored at " << c.at << "\n" << r.out;
    const Rect whole{0, 0, static_cast<double>(judged.width), static_cast<double>(judged.height)};
    Signature expected = extract_signature(judged.view(), whole, cols);
    ASSERT_EQ(gray->size(), expected.gray.size());
    double worst = 0;
    for (size_t i = 0; i < gray->size(); ++i) worst = std::max(worst, std::fabs((*gray)[i] - expected.gray[i]));
    EXPECT_LT(worst, 1e-9) << "the stored picture is not frame " << k;
  }
}

TEST_F(SampleTimes, SkippedTimesSayWhetherTheyFellBetweenFramesOrOutsideTheVideo) {
  const fs::path video = late_picture(work_.path, 5, 12);
  // At 5 fps the plan steps 0.1 s: every other planned time falls between two frames.
  Run mid = sample(new_track("mid"), video, 6.8);
  ASSERT_EQ(mid.code, 0) << mid.out << mid.err;
  EXPECT_NE(mid.out.find("计划 23 帧，抽到 13 帧"), std::string::npos) << mid.out;
  EXPECT_NE(mid.out.find("    提示：有 10 帧落在两帧之间（附近没有可用的视频帧），已跳过\n"), std::string::npos) << mid.out;
  EXPECT_EQ(mid.out.find("首尾之外"), std::string::npos) << mid.out;
  // Near the end the last planned times lie past the last frame (11.837 s).
  Run end = sample(new_track("end"), video, 11.9);
  ASSERT_EQ(end.code, 0) << end.out << end.err;
  EXPECT_NE(end.out.find("    提示：有 1 帧落在视频首尾之外，已跳过\n"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("帧落在两帧之间"), std::string::npos) << end.out;
}

}  // namespace
}  // namespace qx
