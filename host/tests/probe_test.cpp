/*
 * Checks what is learned about a video from ffprobe: its size, rate and duration, and the time of
 * each frame. Each subject is tested on generated videos through the real tools, and again with a
 * shell script in ffprobe's place that prints chosen text, which reaches answers real files rarely
 * give. The alignment test ties the frame times to the decoder by reading the number drawn in each
 * picture. Stub cases each build a new environment, so no script outlives its case.
 */
#include "host/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "host/decode.h"
#include "host/tests/test_support.h"
#include "platform/os.h"

namespace qx::host {
namespace {

namespace fs = std::filesystem;
using test::real_tools;
using test::StubEnv;
using test::video;

TEST(Probe, RealVideos) {
  struct Case {
    const char* file;
    double width, height, fps, duration;
  } cases[] = {
      {"index.mkv", 64, 36, 25, 0},  // Matroska keeps no stream duration
      {"dvr43.mp4", 128, 72, 25, 1},
      {"quad.mkv", 129, 73, 25, 0},
      {"nodur.mkv", 64, 36, 30000.0 / 1001, 0},
      {"late.ts", 64, 36, 25, 2},
      {"rotated.mp4", 36, 64, 25, 1},  // stored 64x36, shown turned by a quarter
      {"twostreams.mkv", 64, 36, 25, 0},
      {"tiny.mkv", 1, 1, 25, 0},
  };
  // The file name is attached to each check because one loop covers all the videos. Sizes are
  // compared exactly, rates and durations as doubles within rounding.
  for (const auto& c : cases) {
    auto info = probe_video(video(c.file), real_tools());
    ASSERT_TRUE(info.ok()) << c.file << ": " << info.error();
    EXPECT_EQ(info->width, c.width) << c.file;
    EXPECT_EQ(info->height, c.height) << c.file;
    EXPECT_DOUBLE_EQ(info->fps, c.fps) << c.file;
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.file;
  }
}

TEST(Probe, FilesWithoutPicture) {
  fs::path audio = video("audio.m4a");
  auto r = probe_video(audio, real_tools());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "视频没有画面流（" + audio.string() + "）");

  test::TempFolder dir;
  fs::path missing = dir.path / "none.mp4";
  auto m = probe_video(missing, real_tools());
  ASSERT_FALSE(m.ok());
  // Only the start is fixed here, because the text after it comes from ffprobe itself; the reason
  // is then searched for anywhere in the message.
  const std::string head = "ffprobe 读不出视频信息（" + missing.string() + "）：ffprobe 执行失败（退出码 1）：";
  EXPECT_EQ(m.error().rfind(head, 0), 0u) << m.error();
  EXPECT_NE(m.error().find("No such file or directory"), std::string::npos);
}

// An ffprobe stand-in that prints `out` (and `err` on the error stream) and
// exits with `status`.
void probe_stub(StubEnv& s, const std::string& out, const std::string& err = "", int status = 0) {
  // The texts go through files, so quotes and braces in the JSON need no shell escaping. The
  // script calls cat by its absolute path because PATH holds nothing but the stub folder.
  std::ofstream(s.root.path / "out.txt") << out;
  std::ofstream(s.root.path / "err.txt") << err;
  test::write_script(s.path_dir / "ffprobe", "/bin/cat '" + (s.root.path / "out.txt").string() +
                                                 "'\n/bin/cat '" + (s.root.path / "err.txt").string() +
                                                 "' >&2\nexit " + std::to_string(status));
}

// The rows show the order of fallbacks. An average rate of 0/0 gives way to the other rate, and if
// that is 0/0 too, 30 is used. A usable duration wins over the frame count; without one, 300
// frames at 30 per second give 10 s. Counts and durations may be JSON strings or numbers.
TEST(Probe, StreamFactsFromFfprobeOutput) {
  struct Case {
    const char* json;
    double fps, duration;
  } cases[] = {
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"0/0","r_frame_rate":"25/1"}]})", 25, 0},
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"0/0","r_frame_rate":"0/0"}]})", 30, 0},
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"30/1","nb_frames":"300"}]})", 30, 10},
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"30/1","nb_frames":300,"duration":"N/A"}]})", 30, 10},
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"30/1","nb_frames":"300","duration":"12.5"}]})", 30,
       12.5},
      {R"({"streams":[{"width":64,"height":36,"avg_frame_rate":"30/1","duration":4}]})", 30, 4},
  };
  for (const auto& c : cases) {
    StubEnv s;
    probe_stub(s, c.json);
    // The stub ignores its arguments, so this path only has to be a name.
    auto info = probe_video("/v.mp4", s.env);
    ASSERT_TRUE(info.ok()) << c.json << ": " << info.error();
    EXPECT_DOUBLE_EQ(info->fps, c.fps) << c.json;
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.json;
  }
}

// A width that is missing, zero or a string counts as no picture, just like an empty or absent
// stream list. Only unparsable output and a failing exit status get messages of their own.
TEST(Probe, FailuresFromFfprobeOutput) {
  struct Case {
    const char* out;
    const char* err;
    int status;
    std::string message;
  } cases[] = {
      {"not json", "", 0, "ffprobe 输出无法解析："},
      {R"({"streams":[]})", "", 0, "视频没有画面流（/v.mp4）"},
      {R"({"programs":[]})", "", 0, "视频没有画面流（/v.mp4）"},
      {R"({"streams":[{"height":36}]})", "", 0, "视频没有画面流（/v.mp4）"},
      {R"({"streams":[{"width":"64","height":36}]})", "", 0, "视频没有画面流（/v.mp4）"},
      {R"({"streams":[{"width":0,"height":36}]})", "", 0, "视频没有画面流（/v.mp4）"},
      {"", "   broken file\n", 2, "ffprobe 读不出视频信息（/v.mp4）：ffprobe 执行失败（退出码 2）：broken file"},
  };
  for (const auto& c : cases) {
    StubEnv s;
    probe_stub(s, c.out, c.err, c.status);
    auto info = probe_video("/v.mp4", s.env);
    ASSERT_FALSE(info.ok()) << c.out;
    EXPECT_EQ(info.error().rfind(c.message, 0), 0u) << info.error();
    // Parser details may follow the fixed text, so the other rows compare only the start. For a
    // failed run the whole message is known, including the error output with its outer blanks
    // trimmed.
    if (c.status != 0) {
      EXPECT_EQ(info.error(), c.message);
    }
  }

  // No stub is written here, so starting the program itself fails, which is a different message
  // from a tool that ran and failed.
  StubEnv none;
  auto r = run_capture("ffprobe", {"-version"}, none.env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动 ffprobe 失败：" + platform::sys_error(ENOENT).message +
                           "（确认 PATH 里有 ffmpeg / ffprobe）");
}

TEST(Probe, FrameTimesOfRealVideos) {
  auto index = probe_frame_times(video("index.mkv"), real_tools());
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->size(), 50u);
  for (size_t i = 0; i < index->size(); ++i) EXPECT_NEAR((*index)[i], i * 0.04, 1e-9);

  auto vfr = probe_frame_times(video("vfr.mkv"), real_tools());
  ASSERT_TRUE(vfr.has_value());
  ASSERT_EQ(vfr->size(), 30u);
  for (size_t i = 0; i < vfr->size(); ++i) {
    // Ten frames 0.04 s apart end at 0.36, then the step grows to 0.1: frame 10 is at 0.4 and
    // frame 29 at 2.3. A list derived from one constant rate would miss this.
    double expected = i < 10 ? i * 0.04 : 0.4 + (i - 10) * 0.1;
    EXPECT_NEAR((*vfr)[i], expected, 1e-9) << i;
  }

  // The transport stream's clock starts past 11 s; its video 0.55 s after its
  // sound. Counted from the file's start, as "-ss" counts.
  auto late = probe_frame_times(video("late.ts"), real_tools());
  ASSERT_TRUE(late.has_value());
  ASSERT_EQ(late->size(), 50u);
  EXPECT_GT(late->front(), 0.4);
  EXPECT_LT(late->front(), 0.7);

  EXPECT_FALSE(probe_frame_times(video("audio.m4a"), real_tools()).has_value());
}

TEST(Probe, FrameTimesAlignWithSeeking) {
  // Frame i of a scan from `from` is frame i0 + i of the probed list, i0 the
  // first time at or after from: the test command relies on it. ffmpeg seeks
  // a transport stream only to the next key frame, so there `from` is put on
  // one (1.0 s is frame 12, a key frame); uncounted stream timestamps would
  // put i0 at 0 instead.
  struct Case {
    const char* file;
    std::vector<double> froms;
  } cases[] = {
      {"late.ts", {0.0, 1.0}},
      {"index.mkv", {0.0, 0.5, 1.0, 1.3}},
      {"vfr.mkv", {0.0, 0.3, 1.0, 1.35}},
  };
  for (const auto& c : cases) {
    auto times = probe_frame_times(video(c.file), real_tools());
    auto info = probe_video(video(c.file), real_tools());
    ASSERT_TRUE(times && info.ok()) << c.file;
    for (double from : c.froms) {
      // The small tolerance keeps a frame whose time is a rounding error below the start. For
      // index.mkv from 0.5, frame 12 at 0.48 is skipped and frame 13 at 0.52 is first, leaving 37
      // of 50 frames.
      size_t i0 = 0;
      while (i0 < times->size() && (*times)[i0] < from - 0.000001) ++i0;
      auto frames = test::scan_all(video(c.file), info.value(), from, 0, real_tools());
      ASSERT_FALSE(frames.empty()) << c.file << " " << from;
      // The number is read from the picture, so it does not depend on timestamps. The count below
      // then catches frames dropped or repeated later in the scan.
      EXPECT_EQ(static_cast<size_t>(test::frame_index(frames.front())), i0) << c.file << " from " << from;
      EXPECT_EQ(frames.size(), times->size() - i0) << c.file << " from " << from;
    }
  }
}

// Blank lines, carriage returns, outer spaces and anything after a comma are tolerated. One line
// that is not a finite number voids the whole list, since skipping it would shift the index of
// each later frame. A list without times is no result either.
TEST(Probe, FrameTimesFromFfprobeOutput) {
  struct Case {
    const char* out;
    std::optional<std::vector<double>> times;
  } cases[] = {
      {"0.000000\n0.040000\r\n\n  0.080000  \n", std::vector<double>{0, 0.04, 0.08}},
      {"1.5,side\n2.5\n", std::vector<double>{1.5, 2.5}},
      {"0.0\nN/A\n0.08\n", std::nullopt},
      {"0.0\nframe\n", std::nullopt},
      {"0.0\ninf\n", std::nullopt},
      {"\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    StubEnv s;
    // The start-time question gets its own answer.
    std::ofstream(s.root.path / "times.txt") << c.out;
    // The probe asks two questions of the same program, so the script tells them apart by its
    // arguments. A start time of zero leaves the listed times unshifted.
    test::write_script(s.path_dir / "ffprobe",
                       "case \"$*\" in *format=start_time*) echo '{\"format\":{\"start_time\":\"0.000000\"}}';;\n"
                       "*) /bin/cat '" + (s.root.path / "times.txt").string() + "';; esac");
    auto times = probe_frame_times("/v.mp4", s.env);
    EXPECT_EQ(times, c.times) << c.out;
  }
}

// A denominator that is zero or unreadable is ignored, so 25/0 gives 25, but an unreadable
// numerator gives 0. Parts after a second slash do not count: 50/2/7 is 25.
TEST(Probe, Rates) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"30000/1001", 30000.0 / 1001}, {"25", 25}, {"0/0", 0}, {"25/0", 25}, {" 50 / 2 ", 25},
      {"x/2", 0},                     {"50/x", 50}, {"50/2/7", 25}, {"", 0},  {"+25/1", 25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_rate(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qx::host
