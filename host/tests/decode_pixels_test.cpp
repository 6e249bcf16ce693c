// The pixels of a decode: the same bytes whatever the processor, and colours
// read from the stream's tags as ffmpeg reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/tests/test_support.h"
#include "platform/process.h"

namespace qx::host {
namespace {

namespace fs = std::filesystem;
using test::real_tools;

struct VideoCase {
  const char* name;
  const char* size;
  std::vector<std::string> encode;  // libx264 options after the source
  const char* pix_fmt;              // what the probe should report
};

const std::vector<VideoCase>& video_cases() {
  static const std::vector<VideoCase> cases = {
      {"untagged-180p", "320x180", {"-pix_fmt", "yuv420p"}, "yuv420p"},
      {"bt601-360p", "640x360",
       {"-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
        "smpte170m"},
       "yuv420p"},
      {"untagged-720p", "1280x720", {"-pix_fmt", "yuv420p"}, "yuv420p"},
      {"bt709-720p", "1280x720",
       {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
       "yuv420p"},
      {"bt709-1080p", "1920x1080",
       {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
       "yuv420p"},
      {"full-1080p", "1920x1080", {"-pix_fmt", "yuvj420p"}, "yuvj420p"},
      // Tagged full range without the "j" format: the decoder reports it as one.
      {"full-tag-360p", "640x360", {"-pix_fmt", "yuv420p", "-color_range", "pc"}, "yuvj420p"},
      {"odd-321x181", "321x181", {"-pix_fmt", "yuv420p"}, "yuv420p"},
      {"422-360p", "640x360", {"-pix_fmt", "yuv422p"}, "yuv422p"},
      {"444-360p", "640x360", {"-pix_fmt", "yuv444p"}, "yuv444p"},
      // A format the core does not convert: ffmpeg's scaler on its exact path.
      {"10bit-180p", "320x180", {"-pix_fmt", "yuv420p10le"}, "yuv420p10le"},
  };
  return cases;
}

// Three frames of a moving, colourful picture, made once per test run.
fs::path make_video(const fs::path& dir, const VideoCase& c) {
  fs::path file = dir / (std::string(c.name) + ".mp4");
  std::vector<std::string> args = {"-v",  "error",  "-nostdin", "-y", "-f",     "lavfi",
                                   "-i",  std::string("testsrc2=size=") + c.size + ":rate=30:duration=0.1",
                                   "-c:v", "libx264", "-preset", "veryfast"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  args.push_back(file.string());
  auto status = platform::run(platform::Command{"ffmpeg", args, nullptr, platform::Stdio::null,
                                                platform::Stdio::inherit});
  EXPECT_TRUE(status && status->success()) << c.name;
  return file;
}

// ffmpeg forced onto its plain C code ("-cpuflags 0"): what a processor
// without any of the SIMD extensions ffmpeg uses would compute.
struct PlainFfmpeg {
  test::StubEnv stub;
  PlainFfmpeg() {
    auto real = platform::resolve_program("ffmpeg", nullptr);
    EXPECT_TRUE(real.ok());
    test::write_script(stub.path_dir / "ffmpeg", "exec '" + (real.ok() ? real.value() : "ffmpeg") +
                                                     "' -cpuflags 0 \"$@\"");
  }
};

std::vector<uint8_t> all_bytes(const std::vector<RgbaFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const auto& f : frames) bytes.insert(bytes.end(), f.pixels.begin(), f.pixels.end());
  return bytes;
}

// ffmpeg's own RGBA of the whole video, its default conversion.
std::vector<uint8_t> ffmpeg_rgba(const fs::path& file) {
  std::string out;
  platform::Command cmd{"ffmpeg",
                        {"-v", "error", "-nostdin", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba",
                         "pipe:1"},
                        nullptr,
                        platform::Stdio::pipe,
                        platform::Stdio::inherit};
  auto child = platform::Child::start(cmd);
  if (!child) return {};
  auto status = child->wait(&out);
  if (!status || !status->success()) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(DecodePixels, SameBytesWithAndWithoutTheProcessorsSimdCode) {
  test::TempFolder dir;
  PlainFfmpeg plain;
  for (const auto& c : video_cases()) {
    fs::path file = make_video(dir.path, c);
    auto info = probe_video(file, real_tools());
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->pix_fmt, c.pix_fmt) << c.name;
    auto normal = test::scan_all(file, info.value(), 0, 0, real_tools());
    auto no_simd = test::scan_all(file, info.value(), 0, 0, plain.stub.env);
    ASSERT_EQ(normal.size(), 3u) << c.name;
    ASSERT_EQ(no_simd.size(), normal.size()) << c.name;
    for (size_t i = 0; i < normal.size(); ++i) {
      EXPECT_EQ(normal[i].width, no_simd[i].width) << c.name;
      EXPECT_EQ(normal[i].height, no_simd[i].height) << c.name;
      EXPECT_TRUE(normal[i].pixels == no_simd[i].pixels) << c.name << ": frame " << i << " differs";
    }
    // The colours are those ffmpeg gives the same tags: a wrong matrix or
    // range is off by several units on average, rounding by well under one.
    auto theirs = ffmpeg_rgba(file);
    auto ours = all_bytes(normal);
    ASSERT_EQ(theirs.size(), ours.size()) << c.name;
    double total = 0;
    for (size_t i = 0; i < ours.size(); ++i) total += std::abs(int(ours[i]) - int(theirs[i]));
    EXPECT_LT(total / ours.size(), 0.75) << c.name;
  }
}

}  // namespace
}  // namespace qx::host
