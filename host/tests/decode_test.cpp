/*
 * Runs the decoding calls both on small sample videos with the real tools and on shell scripts
 * that take ffmpeg's place. Tests on real videos begin with probed(), whose VideoInfo fixes the
 * frame size, and recognise pictures by the number frame_index reads from them. Tests on scripts
 * write one into a StubEnv, make the call and only then look at args.txt, which the script fills
 * when it runs. Tests that stop early or make thumbnails also check that no child process or
 * temporary folder is left.
 */
#include "host/decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/tests/test_support.h"
#include "platform/os.h"

namespace qx::host {
namespace {

namespace fs = std::filesystem;
using test::frame_index;
using test::real_tools;
using test::StubEnv;
using test::video;

// A video of which only the size, rate and length are known (no picture
// format: ffmpeg then hands over RGBA).
VideoInfo sized(double width, double height, double fps, double duration) {
  VideoInfo info;
  info.width = width;
  info.height = height;
  info.fps = fps;
  info.duration = duration;
  return info;
}

VideoInfo probed(const char* file) {
  auto info = probe_video(video(file), real_tools());
  EXPECT_TRUE(info.ok()) << file << ": " << (info.ok() ? "" : info.error());
  // An ASSERT cannot leave a function that returns a value, so a failed probe is recorded above
  // and the caller goes on with an all-zero VideoInfo.
  return info.ok() ? info.value() : VideoInfo{};
}

// A stub ffmpeg that writes its arguments, one per line, to args.txt and then
// runs `body`.
void ffmpeg_stub(StubEnv& s, const std::string& body) {
  // printf repeats its format for each argument, giving one line apiece. The ">" empties the file
  // first, so args.txt describes the last run only, and its mere existence shows that ffmpeg was
  // started. The path stands in single quotes and must not contain one itself.
  test::write_script(s.path_dir / "ffmpeg",
                     "printf '%s\\n' \"$@\" > '" + (s.root.path / "args.txt").string() + "'\n" + body);
}
std::vector<std::string> stub_args(const StubEnv& s) {
  std::vector<std::string> lines;
  // If the script never ran, the file is missing and the list comes back empty rather than failing
  // here.
  std::ifstream in(s.root.path / "args.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
bool has_pair(const std::vector<std::string>& args, const std::string& flag, const std::string& value) {
  // Written as i + 1 < size so that an empty list does not wrap the unsigned size below zero. The
  // value must directly follow its flag.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag && args[i + 1] == value) return true;
  }
  return false;
}
bool has(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The expected window reaches two frame intervals to either side of the earliest and latest times.
// At 25 fps the interval is 0.04, so 10.0 gives 9.92 to 10.08. The start is held at 0, and the end
// at one interval past a known duration: 5 + 0.04 = 5.04. Negative and non-finite times are
// ignored, and with none left both ends are 0.
TEST(Decode, Windows) {
  struct Case {
    double fps, duration;
    std::vector<double> times;
    DecodeWindow expected;
  } cases[] = {
      {25, 60, {10.0}, {0.04, 9.92, 10.08}},
      {25, 60, {0.02}, {0.04, 0, 0.1}},
      {25, 60, {3, 1, 2}, {0.04, 0.92, 3.08}},
      {25, 5, {9}, {0.04, 8.92, 5.04}},  // past the end: empty
      {25, 0, {1}, {0.04, 0.92, 1.08}},  // unknown length: reach
      {0.5, 0, {1}, {1, 0, 3}},          // fps below 1 counts as 1
      {25, 60, {-1, INFINITY, NAN}, {0.04, 0, 0}},
      {25, 60, {}, {0.04, 0, 0}},
  };
  for (const auto& c : cases) {
    DecodeWindow w = decode_window(c.fps, c.duration, c.times);
    EXPECT_DOUBLE_EQ(w.interval, c.expected.interval);
    // Start and end come from sums and differences of decimals, so they are compared with a
    // tolerance rather than to the last bit.
    EXPECT_NEAR(w.start, c.expected.start, 1e-12);
    EXPECT_NEAR(w.end, c.expected.end, 1e-12);
  }
  EXPECT_TRUE(decode_window(25, 5, {9}).empty());
  EXPECT_TRUE(decode_window(25, 60, {NAN}).empty());
}

TEST(Decode, GrabFrameTakesTheFirstFrameOfItsWindowAndEndsFfmpeg) {
  VideoInfo info = probed("index.mkv");
  auto frame = grab_frame(video("index.mkv"), info, 1.0, real_tools());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 64u);
  EXPECT_EQ(frame->height, 36u);
  ASSERT_EQ(frame->pixels.size(), 64u * 36 * 4);
  // The window starts two frames early: 0.92 s is frame 23.
  EXPECT_EQ(frame_index(*frame), 23);
  EXPECT_EQ(frame->pixels[1], 23);   // green = frame number, lossless
  EXPECT_EQ(frame->pixels[2], 77);
  EXPECT_EQ(frame->pixels[3], 255);
  EXPECT_TRUE(test::no_children_left());

  // A tool that would never stop writing is ended after one frame.
  StubEnv s;
  // exec makes cat replace the shell, so the process the reader started is the one that writes.
  // Ending it leaves no grandchild holding the pipe open.
  ffmpeg_stub(s, "exec /bin/cat /dev/zero");
  auto endless = grab_frame("/v.mkv", sized(8, 4, 25, 0), 0, s.env);
  ASSERT_TRUE(endless.has_value());
  EXPECT_EQ(endless->pixels.size(), 8u * 4 * 4);
  EXPECT_TRUE(test::no_children_left());
}

TEST(Decode, GrabFrameGivesNothing) {
  StubEnv s;
  // Ten bytes are fewer than the 16 of one 2 × 2 RGBA frame. The order of the calls below matters:
  // args.txt must be looked for before the second call, which creates it.
  ffmpeg_stub(s, "/usr/bin/head -c 10 /dev/zero");
  // Past the end: ffmpeg is not even started.
  EXPECT_FALSE(grab_frame("/v.mp4", sized(2, 2, 25, 5), 9, s.env).has_value());
  EXPECT_FALSE(fs::exists(s.root.path / "args.txt"));
  // The stream ends before the frame is complete (16 bytes wanted).
  EXPECT_FALSE(grab_frame("/v.mp4", sized(2, 2, 25, 5), 1, s.env).has_value());
  EXPECT_TRUE(fs::exists(s.root.path / "args.txt"));
  // No ffmpeg at all.
  StubEnv none;
  EXPECT_FALSE(grab_frame("/v.mp4", sized(2, 2, 25, 5), 1, none.env).has_value());
}

TEST(Decode, WindowFramesAreConsecutiveFromTheWindowStart) {
  VideoInfo info = probed("index.mkv");
  // At 0.04 s a frame, 0.4 is frame 10 and 0.8 is frame 20. The end is exclusive, so frames 10 to
  // 19 are expected, while the index given to the callback counts from 0 at the window's start.
  DecodeWindow w{0.04, 0.4, 0.8};
  std::vector<int> indices;
  auto n = decode_frames(
      video("index.mkv"), info, w, [&](const RgbaFrame& f, size_t i) {
        EXPECT_EQ(i, indices.size());
        indices.push_back(frame_index(f));
      },
      real_tools());
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 10u);
  ASSERT_EQ(indices.size(), 10u);
  for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], 10 + static_cast<int>(i));

  auto none = decode_frames(video("index.mkv"), info, DecodeWindow{0.04, 1, 1}, [](const RgbaFrame&, size_t) {
    ADD_FAILURE() << "an empty window decodes nothing";
  });
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0u);
}

TEST(Decode, ScansDeliverEveryFrameOnce) {
  struct Case {
    const char* file;
    double from, to;
    size_t count;
    int first;
  } cases[] = {
      {"index.mkv", 0, 0, 50, 0},
      {"index.mkv", 1, 1.4, 10, 25},
      {"index.mkv", 0, 0.2, 5, 0},
      {"vfr.mkv", 0, 0, 30, 0},        // no frame repeated to even out the rate
      {"twostreams.mkv", 0, 0, 25, 0},  // the probed first stream, not the default one
      {"late.ts", 0, 0, 50, 0},
  };
  for (const auto& c : cases) {
    VideoInfo info = probed(c.file);
    auto frames = test::scan_all(video(c.file), info, c.from, c.to, real_tools());
    ASSERT_EQ(frames.size(), c.count) << c.file << " " << c.from;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].pixels.size(), frame_size(info).bytes());
      EXPECT_EQ(frame_index(frames[i]), c.first + static_cast<int>(i)) << c.file << " frame " << i;
    }
  }
}

TEST(Decode, StagedScansCutEveryFrameOnceAndStepInOrder) {
  struct Case {
    double from, to;
    size_t count;
    int first;
    size_t group, slots;
  } cases[] = {
      {0, 0, 50, 0, 4, 3},    // a partial last group (50 = 12 × 4 + 2)
      {1, 1.4, 10, 25, 8, 2},
      {0, 0, 50, 0, 1, 1},    // one slot: cutting and stepping take turns
  };
  VideoInfo info = probed("index.mkv");
  for (const auto& c : cases) {
    // What each slot's cut kept: (frame index, the number the picture shows).
    std::vector<std::vector<std::pair<size_t, int>>> kept(c.slots);
    size_t stepped = 0;
    StagedScan scan;
    scan.group = c.group;
    scan.slots = c.slots;
    // Indices count from the start of the scan, not of the file, so a scan from second 1 pairs
    // index 0 with picture 25. Each slot has its own list, because one slot may be filled while
    // another is being stepped.
    scan.cut = [&](const RgbaFrame& f, size_t index, size_t slot) { kept[slot].push_back({index, frame_index(f)}); };
    scan.step = [&](size_t slot, size_t first, size_t count) {
      EXPECT_EQ(first, stepped);
      EXPECT_EQ(kept[slot].size(), count);
      // EXPECT does not stop the lambda, so a wrong count must return here before the loop reads
      // past the end of the list. Returning false also ends the scan.
      if (kept[slot].size() != count) return false;
      for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(kept[slot][k].first, first + k);
        EXPECT_EQ(kept[slot][k].second, c.first + static_cast<int>(first + k));
      }
      // Slots are used again. Without emptying the list, the next group in this slot would find
      // the old entries and fail the count check; with a single slot that happens at the second
      // step.
      kept[slot].clear();
      stepped += count;
      // A slow step: the reader fills the other slots meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return true;
    };
    auto n = stream_frames(video("index.mkv"), info, c.from, c.to, scan, real_tools());
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(n.value(), c.count);
    EXPECT_EQ(stepped, c.count) << c.group << "/" << c.slots;
  }

  // A step that asks to stop ends the scan there and leaves no ffmpeg behind.
  {
    StagedScan scan;
    scan.group = 4;
    size_t cut = 0, steps = 0;
    scan.cut = [&](const RgbaFrame&, size_t, size_t) { ++cut; };
    // The third step returns false. Its own group still counts as delivered, so the result is 3 ×
    // 4 = 12 frames, and stopping this way is a success rather than an error.
    scan.step = [&](size_t, size_t, size_t) { return ++steps < 3; };
    auto n = stream_frames(video("index.mkv"), info, 0, 0, scan, real_tools());
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(n.value(), 12u);
    EXPECT_EQ(steps, 3u);
    EXPECT_LE(cut, 12u + 4u);  // at most the group being cut when the stop came
    EXPECT_TRUE(test::no_children_left());
  }

  StubEnv s;
  ffmpeg_stub(s, "exit 4");
  StagedScan scan;
  scan.cut = [](const RgbaFrame&, size_t, size_t) {};
  scan.step = [](size_t, size_t, size_t) {
    ADD_FAILURE() << "no frame was decoded";
    return true;
  };
  auto failed = stream_frames("/videos/a.mp4", info, 0, 0, scan, s.env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ffmpeg 解码失败（退出码 4）：/videos/a.mp4");
}

TEST(Decode, OnePixelFramesAreFourBytes) {
  VideoInfo info = probed("tiny.mkv");
  auto frames = test::scan_all(video("tiny.mkv"), info, 0, 0, real_tools());
  ASSERT_EQ(frames.size(), 10u);
  for (const auto& f : frames) {
    ASSERT_EQ(f.pixels.size(), 4u);
    // The colour 0x336699, give or take the generator's scaling.
    EXPECT_NEAR(f.pixels[0], 0x33, 3);
    EXPECT_NEAR(f.pixels[1], 0x66, 3);
    EXPECT_NEAR(f.pixels[2], 0x99, 3);
    EXPECT_EQ(f.pixels[3], 255);
  }
}

TEST(Decode, RotatedVideoDecodesAtItsDisplayedSize) {
  VideoInfo info = probed("rotated.mp4");
  ASSERT_EQ(info.width, 36);
  ASSERT_EQ(info.height, 64);
  auto frame = grab_frame(video("rotated.mp4"), info, 0.5, real_tools());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 36u);
  EXPECT_EQ(frame->height, 64u);
  // Stored left red, right blue; turned a quarter clockwise: red on top.
  auto pixel = [&](uint32_t x, uint32_t y) { return &frame->pixels[(static_cast<size_t>(y) * 36 + x) * 4]; };
  // Rows 12 and 52 lie well inside the upper and lower halves of the 64 rows, away from the colour
  // edge at row 32. The wide thresholds leave room for colour conversion.
  for (uint32_t x : {4u, 18u, 31u}) {
    EXPECT_GT(pixel(x, 12)[0], 200) << x;
    EXPECT_LT(pixel(x, 12)[2], 60) << x;
    EXPECT_LT(pixel(x, 52)[0], 60) << x;
    EXPECT_GT(pixel(x, 52)[2], 200) << x;
  }
}

TEST(Decode, PartialLastFrameIsDroppedWhateverTheExit) {
  // 2 × 1 pixels = 8 bytes a frame; 20 bytes are 2.5 frames.
  for (int status : {0, 1}) {
    StubEnv s;
    ffmpeg_stub(s, "/usr/bin/head -c 20 /dev/zero\nexit " + std::to_string(status));
    size_t seen = 0;
    auto n = decode_frames("/v.mp4", sized(2, 1, 25, 10), DecodeWindow{0.04, 0, 1},
                           [&](const RgbaFrame&, size_t) { ++seen; }, s.env);
    // Two whole frames arrived, so even exit code 1 is no error here. The next test shows the
    // other side: a non-zero exit with no frame at all is reported as a failure.
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(n.value(), 2u);
    EXPECT_EQ(seen, 2u);
  }
}

TEST(Decode, FailuresInTheWordsOfEachUse) {
  StubEnv s;
  ffmpeg_stub(s, "exit 4");
  auto noop = [](const RgbaFrame&, size_t) {};
  const VideoInfo info = sized(2, 1, 25, 10);
  auto window = decode_frames("/videos/a.mp4", info, DecodeWindow{0.04, 0, 1}, noop, s.env);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error(), "ffmpeg 解码失败（退出码 4）：/videos/a.mp4");
  auto scan = stream_frames("/videos/a.mp4", info, 0, 0, noop, s.env);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "ffmpeg 解码失败（退出码 4）：/videos/a.mp4");

  // No frame and a zero exit is no failure.
  ffmpeg_stub(s, "exit 0");
  auto empty = stream_frames("/videos/a.mp4", info, 0, 0, noop, s.env);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), 0u);

  // A program that cannot start: a file without execute permission.
  StubEnv bad;
  // ffmpeg is looked for in this folder too, so the file written next is found, yet cannot be
  // executed. That reaches the start failure rather than the case of a missing program.
  bad.env.exe_dir = bad.exe;
  std::ofstream(bad.exe / "ffmpeg") << "not a program";
  // The system's own wording for the error is asked for instead of spelled out, so the comparison
  // does not depend on it.
  const std::string reason = platform::sys_error(EACCES).message;
  auto w2 = decode_frames("/v.mp4", info, DecodeWindow{0.04, 0, 1}, noop, bad.env);
  ASSERT_FALSE(w2.ok());
  EXPECT_EQ(w2.error(), "启动 ffmpeg 失败：" + reason);
  auto s2 = stream_frames("/v.mp4", info, 0, 0, noop, bad.env);
  ASSERT_FALSE(s2.ok());
  // Only the scan's message ends with the hint about PATH; the window's message above stops after
  // the reason.
  EXPECT_EQ(s2.error(), "启动 ffmpeg 失败：" + reason + "（确认 PATH 里有 ffmpeg）");
}

TEST(Decode, ScanRangeArguments) {
  struct Case {
    double from, to;
    std::optional<std::string> ss, t;
  } cases[] = {
      {0, 0, std::nullopt, std::nullopt},
      {0, 2.5, std::nullopt, "2.5"},
      {1.5, 0, "1.5", std::nullopt},
      {1.5, 1.5, "1.5", std::nullopt},
      {1, 3.5, "1", "2.5"},
  };
  // "-t" takes a length, not an end time: 1 to 3.5 must pass 2.5. A start of 0 passes no "-ss",
  // and an end that is not after the start, as in 1.5 to 1.5, passes no "-t" and so reads to the
  // end.
  for (const auto& c : cases) {
    StubEnv s;
    ffmpeg_stub(s, "exit 0");
    auto n = stream_frames("/v.mp4", sized(2, 1, 25, 10), c.from, c.to, [](const RgbaFrame&, size_t) {}, s.env);
    ASSERT_TRUE(n.ok());
    auto args = stub_args(s);
    EXPECT_EQ(has(args, "-ss"), c.ss.has_value()) << c.from << " " << c.to;
    if (c.ss) {
      EXPECT_TRUE(has_pair(args, "-ss", *c.ss));
    }
    EXPECT_EQ(has(args, "-t"), c.t.has_value()) << c.from << " " << c.to;
    if (c.t) {
      EXPECT_TRUE(has_pair(args, "-t", *c.t));
    }
    EXPECT_TRUE(has_pair(args, "-map", "0:v:0"));
    EXPECT_EQ(args.back(), "pipe:1");
  }
}

TEST(Decode, ReaderStoppedEarlyLeavesNoProcess) {
  VideoInfo info = probed("index.mkv");
  auto reader = FrameReader::open(video("index.mkv"), info, DecodeRequest{}, real_tools());
  ASSERT_TRUE(reader.ok()) << reader.error();
  RgbaFrame frame;
  for (int i = 0; i < 3; ++i) {
    auto got = reader->next(frame);
    ASSERT_TRUE(got.ok() && got.value());
    EXPECT_EQ(frame_index(frame), i);
  }
  reader->stop();
  // Reading after stop() is allowed and looks like the normal end of the stream: a good result
  // holding false.
  auto after = reader->next(frame);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
  EXPECT_TRUE(test::no_children_left());

  {
    // Nothing is read or stopped here. The inner scope destroys the reader before the check below,
    // so its destructor alone has to end ffmpeg.
    auto dropped = FrameReader::open(video("index.mkv"), info, DecodeRequest{}, real_tools());
    ASSERT_TRUE(dropped.ok());
  }
  EXPECT_TRUE(test::no_children_left());
}

// Decodes the width and height from a JPEG's start-of-frame marker.
std::optional<std::pair<int, int>> jpeg_size(const std::string& data_url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (data_url.rfind(prefix, 0) != 0) return std::nullopt;
  std::string b64 = data_url.substr(prefix.size());
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : b64) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = std::strchr(alphabet, ch);
    if (ch == '=' || !p) break;
    // Each character adds six bits, and a byte is taken from the top whenever eight are ready. For
    // "/9" the values 63 and 61 give 4093 in 12 bits; shifting right by 4 yields 0xFF and keeps 4
    // bits for the next byte. Old high bits are never cleared, but the mask drops them and
    // unsigned overflow is harmless.
    acc = acc << 6 | static_cast<uint32_t>(p - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Plain char may be signed, in which case the byte 0xFF would compare as -1 and no marker would
  // match.
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (size_t i = 0; i + 8 < bytes.size(); ++i) {
    if (at(i) == 0xFF && (at(i + 1) == 0xC0 || at(i + 1) == 0xC1 || at(i + 1) == 0xC2)) {
      // After the two marker bytes come a two-byte length and one byte of precision, then height
      // and width, high byte first. Height is thus at i + 5 and width at i + 7, and the pair is
      // returned width first: 00 36 00 60 gives (96, 54).
      return std::make_pair(at(i + 7) << 8 | at(i + 8), at(i + 5) << 8 | at(i + 6));
    }
  }
  return std::nullopt;
}

size_t thumb_folders() {
  size_t n = 0;
  // The process id in the prefix keeps folders of other processes running at the same time out of
  // the count.
  const std::string prefix = "qx-thumb-" + std::to_string(platform::process_id()) + "-";
  for (const auto& e : fs::directory_iterator(platform::temp_dir())) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST(Decode, ThumbnailsMatchTheWindowsFrames) {
  VideoInfo info = probed("index.mkv");
  DecodeWindow w{0.04, 0.4, 0.8};
  auto thumbs = window_thumbnails(video("index.mkv"), w, real_tools());
  auto frames = decode_frames(video("index.mkv"), info, w, [](const RgbaFrame&, size_t) {}, real_tools());
  ASSERT_TRUE(frames.ok());
  ASSERT_EQ(thumbs.size(), frames.value());
  // The 64 × 36 picture keeps its shape at 96 pixels wide: 36 × 96 / 64 = 54. A string that is not
  // a JPEG data URL gives nullopt and fails the comparison too.
  for (const auto& t : thumbs) EXPECT_EQ(jpeg_size(t), std::make_pair(96, 54));
  EXPECT_EQ(thumb_folders(), 0u);

  auto one = frame_thumbnail(video("index.mkv"), 1.0, real_tools());
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(jpeg_size(*one), std::make_pair(96, 54));
  EXPECT_FALSE(frame_thumbnail(video("audio.m4a"), 0, real_tools()).has_value());
}

TEST(Decode, ThumbnailFolderIsPrivateAndAlwaysRemoved) {
  StubEnv s;
  // The stub reports the folder's mode, leaves a picture in it and fails.
  ffmpeg_stub(s, "for last; do :; done\nd=${last%/*}\n/usr/bin/stat -c %a \"$d\" > '" +
                     (s.root.path / "mode.txt").string() + "'\n: > \"$d/00001.jpg\"\nexit 1");
  auto thumbs = window_thumbnails("/v.mp4", DecodeWindow{0.04, 1, 1.05}, s.env);
  EXPECT_TRUE(thumbs.empty());
  EXPECT_EQ(test::read_text(s.root.path / "mode.txt"), "700\n");
  EXPECT_EQ(thumb_folders(), 0u);
  // A 0.05-second window still asks for 0.1 seconds.
  EXPECT_TRUE(has_pair(stub_args(s), "-t", "0.1"));
  EXPECT_TRUE(has_pair(stub_args(s), "-ss", "1"));

  // Success, with a picture and a file that is not one.
  ffmpeg_stub(s, "for last; do :; done\nd=${last%/*}\nprintf 'JPEG2' > \"$d/00002.jpg\"\n"
                 "printf 'JPEG1' > \"$d/00001.jpg\"\nprintf x > \"$d/notes.txt\"\nexit 0");
  thumbs = window_thumbnails("/v.mp4", DecodeWindow{0.04, 1, 2}, s.env);
  // The script writes 00002.jpg before 00001.jpg, so this order shows that pictures are sorted by
  // name and not by creation.
  EXPECT_EQ(thumbs, (std::vector<std::string>{"data:image/jpeg;base64," + base64_encode("JPEG1"),
                                              "data:image/jpeg;base64," + base64_encode("JPEG2")}));
  EXPECT_EQ(thumb_folders(), 0u);
}

TEST(Decode, Base64) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
  // The explicit length keeps the zero byte, which would otherwise end the string. The 24 bits
  // split into 63, 63, 56 and 0, that is "//4A"; bytes above 0x7F also show that sign extension
  // does not leak into the result.
  EXPECT_EQ(base64_encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

}  // namespace
}  // namespace qx::host
