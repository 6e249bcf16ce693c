/*
 * Checks how numbers, paths and options become command-line text for the video tools, and how
 * their output and exit status are turned back into text. Those comparisons are exact, so a
 * changed digit or option order fails. The last test instead probes a real file, moving the whole
 * process into a temp folder meanwhile.
 */
#include "host/video_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/probe.h"
#include "host/tests/test_support.h"

namespace qx::host {
namespace {

using test::TempFolder;

// The digits must read back as the same double: 0.1 + 0.2 keeps all 17, since "0.3" would be a
// different value.
TEST(VideoTools, SecondsAreShortestDecimalsWithoutExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {2, "2"},
      {0.5, "0.5"},
      {1.0 / 30, "0.03333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {9.92, "9.92"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.in), c.out) << c.in;
}

// Only the start of a relative path matters for the dash: "sub/-x.mp4" stays as it is.
TEST(VideoTools, RelativePathsThatLookLikeOptionsOrProtocolsGetADotSlash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/videos/-x.mp4", "/videos/-x.mp4"},
      {"/videos/a:b.mp4", "/videos/a:b.mp4"},
      {"clip.mp4", "clip.mp4"},
      {"sub/-x.mp4", "sub/-x.mp4"},
      {"-version.mkv", "./-version.mkv"},
      {"concat:a.mp4|b.mp4", "./concat:a.mp4|b.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_arg(c.in), c.out) << c.in;
}

// ffmpeg applies options to the file that follows, so -ss before -i seeks the input. -t is a
// length: 0.5 and 2 cover 0.5 s to 2.5 s.
TEST(VideoTools, DecodeArgumentsKeepTheFixedOrder) {
  using V = std::vector<std::string>;
  // RGBA through the scaler's exact path; the decoder's own planes unconverted.
  EXPECT_EQ(raw_decode_args("/v.mp4", 0.5, 2.0),
            (V{"-v", "error", "-nostdin", "-ss", "0.5", "-i", "/v.mp4", "-map", "0:v:0", "-t", "2", "-an",
               "-sn", "-sws_flags", "bicubic+accurate_rnd+bitexact", "-f", "rawvideo", "-pix_fmt", "rgba",
               "-fps_mode", "passthrough", "pipe:1"}));
  EXPECT_EQ(raw_decode_args("/v.mp4", std::nullopt, std::nullopt, "yuv420p"),
            (V{"-v", "error", "-nostdin", "-i", "/v.mp4", "-map", "0:v:0", "-an", "-sn", "-f", "rawvideo",
               "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "pipe:1"}));
  EXPECT_EQ(winget_install_args("Gyan.FFmpeg"),
            (V{"install", "--id", "Gyan.FFmpeg", "--exact", "--silent", "--accept-package-agreements",
               "--accept-source-agreements", "--disable-interactivity"}));
}

TEST(VideoTools, LastLinesOfToolOutput) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \n\r\n  \t", ""},
      {"one", "one"},
      {"a\r\nb\n\n  c  \rd\n", "b / c / d"},
      {"x\ny", "x / y"},
  };
  // A lone "\r" ends a line too, so the fourth case has a, b, c and d, of which the last three
  // remain.
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.in), c.out) << c.in;
  EXPECT_EQ(exit_code_text(platform::ExitStatus{3, 0}), "3");
  EXPECT_EQ(exit_code_text(platform::ExitStatus{std::nullopt, 9}), "未知");
}

TEST(VideoTools, AFileNamedLikeAnOptionIsProbedAsAFile) {
  TempFolder dir;
  std::filesystem::copy_file(test::video("index.mkv"), dir.path / "-version.mkv");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  auto info = probe_video("-version.mkv", test::real_tools());
  // Goes back before info is checked, so a failed probe cannot leave later tests in the removed
  // folder.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->width, 64);
}

}  // namespace
}  // namespace qx::host
