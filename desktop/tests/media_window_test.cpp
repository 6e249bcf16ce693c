// Local videos in the media element of the real window under Xvfb, through
// the web-process source element: an H.264 MP4 from the video cache plays,
// seeks to exact frames (B-frames, key frames 2 s apart) and reads back its
// pixels; files the page may not play and ids nobody registered do not play;
// a large file sought to its end leaves the web process's peak memory far
// below the file's size.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/bodies/video_prep.h"
#include "desktop/tests/page_reports.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/test_videos.h"
#include "desktop/tests/web_process.h"
#include "desktop/tests/xdisplay.h"
#include "json/json.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::Clock;
using test::Process;
using test::peak_memory;
using test::query_value;
using test::report;
using test::run_ffmpeg;
using test::TempFolder;
using test::web_process_of;
using test::XServer;
using namespace std::chrono_literals;

// 320x180, 25 fps, 100 frames: the top half carries the frame number as 8
// stripes (stripe s white when bit s is set), the bottom half is one colour.
bool make_index_video(const fs::path& file) {
  const std::string stripes = "255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)";
  auto half = [&](const char* bottom) { return "'if(lt(Y\\,H/2)\\," + stripes + "\\," + bottom + ")'"; };
  return run_ffmpeg({"-f", "lavfi", "-i",
                 "color=black:s=320x180:r=25:d=4,format=rgb24,geq=r=" + half("230") + ":g=" + half("40") +
                     ":b=" + half("60"),
                 "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p",
                 file.string()});
}

// About 95 MB of noise in 12 s, made in about a second.
bool make_large_video(const fs::path& file) {
  return run_ffmpeg({"-f", "lavfi", "-i", "color=gray:s=640x360:r=25:d=12,noise=alls=80:allf=t", "-c:v", "libx264",
                 "-preset", "ultrafast", "-crf", "6", "-pix_fmt", "yuv420p", file.string()});
}

TEST(MediaWindowTest, RegisteredFilesPlaySeekExactlyAndStayOutOfMemory) {
  TempFolder root;
  DesktopEnv env;
  const fs::path local = root.path / "local";
  env.vars.set("LOCALAPPDATA", local.string());
  auto cache = cache_folder_path(env);
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  const fs::path small = *cache / "00000000000000a1.mp4";
  const fs::path large = *cache / "00000000000000b2.mp4";
  ASSERT_TRUE(make_index_video(small));
  ASSERT_TRUE(make_large_video(large));
  const fs::path other = root.path / "other.mp4";
  fs::copy_file(small, other);
  const uint64_t large_size = fs::file_size(large);
  XServer x;
  ASSERT_TRUE(x.start()) << x.error();

  const std::string page = "/__test/media.html?small=" + query_value(small.string()) +
                           "&large=" + query_value(large.string()) + "&other=" + query_value(other.string()) +
                           "&go=" + query_value((*cache / "go").string()) +
                           "&end=" + query_value((*cache / "end").string());
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, page}, x.env({{"LOCALAPPDATA", local.string()}})));

  auto first = report(p, 120s);
  ASSERT_TRUE(first) << "no report; output:\n" << p.out() << "\nerrors:\n" << p.err();
  ASSERT_EQ(at(*first, "event").text, "small") << json::write_pretty(*first);
  const json::Value& r = at(*first, "result");
  {
    SCOPED_TRACE(json::write_pretty(r));
    ASSERT_TRUE(at(r, "failed").is_null()) << p.err();
    for (const char* refused : {"notAllowed", "control", "nul"}) {
      EXPECT_TRUE(at(at(r, refused), "url").is_null()) << refused;
      EXPECT_FALSE(at(at(r, refused), "refused").text.empty()) << refused;
    }
    const std::string url = at(r, "url").text;
    EXPECT_EQ(url.rfind("quorvex-media://localhost/", 0), 0u) << url;
    EXPECT_EQ(url.find("00000000000000a1"), std::string::npos) << "the page sees an id, not the path";
    EXPECT_EQ(at(r, "again").text, url);
    EXPECT_EQ(at(r, "width").number, 320);
    EXPECT_NEAR(at(r, "duration").number, 4.0, 0.05);
    ASSERT_EQ(at(r, "frames").items.size(), 4u);
    for (const auto& f : at(r, "frames").items) {
      EXPECT_EQ(at(f, "frame").number, at(f, "asked").number) << "the seek shows the asked frame";
      const auto& c = at(f, "colour").items;
      ASSERT_EQ(c.size(), 3u);
      EXPECT_NEAR(c[0].number, 230, 12);
      EXPECT_NEAR(c[1].number, 40, 12);
      EXPECT_NEAR(c[2].number, 60, 12);
    }
    EXPECT_NE(at(r, "forged").text, "played");
    EXPECT_NE(at(r, "forged").text.find("media error"), std::string::npos) << at(r, "forged").text;
  }

  auto web = web_process_of(p.pid());
  ASSERT_TRUE(web) << "no web process below the harness";
  auto before = peak_memory(*web);
  ASSERT_TRUE(before);
  test::write_file(*cache / "go", "go");

  auto second = report(p, 120s);
  ASSERT_TRUE(second) << "no second report; errors:\n" << p.err();
  const json::Value& l = at(*second, "result");
  SCOPED_TRACE(json::write_pretty(l));
  EXPECT_TRUE(at(l, "failed").is_null());
  EXPECT_NEAR(at(l, "largeDuration").number, 12.0, 0.1);
  EXPECT_NEAR(at(l, "largeTime").number, 11.9, 0.05);
  EXPECT_TRUE(at(l, "largeRead").boolean);
  auto after = peak_memory(*web);
  ASSERT_TRUE(after);
  const uint64_t grown = *after > *before ? *after - *before : 0;
  std::cout << "web process peak memory: " << (*before >> 20) << " MiB after the small file, " << (*after >> 20)
            << " MiB after the " << (large_size >> 20) << " MiB file\n";
  EXPECT_LT(grown, large_size / 3) << "the web process grew by " << (grown >> 20) << " MiB";

  test::write_file(*cache / "end", "end");
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

}  // namespace
}  // namespace qx::desktop
