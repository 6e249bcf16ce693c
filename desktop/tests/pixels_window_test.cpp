// The page's pixels in the real window (WebKitGTK) are qx-cli's: generated
// videos of every size and colour tagging, opened as the desktop opens a
// chosen file, each frame read of the page (step mode's decoder, the
// single-frame grabs of sampling, real time on the page's thread, the judging
// worker's reader on the element's own frames, and
// that reader on NV12 frames made from ffmpeg's planes)
// compared byte for byte with qx-cli's own RGBA of the same frames, where the
// engine hands out the frame's planes.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "desktop/desktop_env.h"
#include "desktop/bodies/video_prep.h"
#include "desktop/tests/page_reports.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/test_videos.h"
#include "desktop/tests/xdisplay.h"
#include "json/json.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::Clock;
using test::Process;
using test::query_value;
using test::report;
using test::TempFolder;
using test::XServer;
using namespace std::chrono_literals;

constexpr int kFrames = 4;

struct PixelCase {
  const char* name;
  const char* size;
  std::vector<std::string> encode;
  const char* matrix;
  bool full_range;
};

const std::vector<std::string> kTag601 = {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
                                          "smpte170m"};
const std::vector<std::string> kTag709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<PixelCase>& cases() {
  static const std::vector<PixelCase> all = {
      {"untagged-180p", "320x180", {"-pix_fmt", "yuv420p"}, "bt601", false},
      {"bt601-360p", "640x360", joined({"-pix_fmt", "yuv420p"}, kTag601), "bt601", false},
      {"untagged-720p", "1280x720", {"-pix_fmt", "yuv420p"}, "bt601", false},
      {"bt709-720p", "1280x720", joined({"-pix_fmt", "yuv420p"}, kTag709), "bt709", false},
      {"untagged-1080p", "1920x1080", {"-pix_fmt", "yuv420p"}, "bt601", false},
      {"bt709-1080p", "1920x1080", joined({"-pix_fmt", "yuv420p"}, kTag709), "bt709", false},
      {"yuvj-1080p", "1920x1080", {"-pix_fmt", "yuvj420p"}, "bt601", true},
      {"fulltag-360p", "640x360", {"-pix_fmt", "yuv420p", "-color_range", "pc"}, "bt601", true},
      {"odd-321x181", "321x181", {"-pix_fmt", "yuv420p"}, "bt601", false},
  };
  return all;
}

TEST(PixelsWindowTest, EveryFrameReadOfThePageGivesQxClisPixels) {
  TempFolder root;
  const fs::path local = root.path / "local";
  DesktopEnv env;
  env.vars.set("LOCALAPPDATA", local.string());
  auto cache = cache_folder_path(env);
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);

  json::Value list = json::Value::array();
  for (const auto& c : cases()) {
    const fs::path video = *cache / (std::string(c.name) + ".mp4");
    const fs::path ref = *cache / (std::string(c.name) + ".rgba");
    ASSERT_TRUE(test::run_ffmpeg(joined({"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size +
                                                               ":rate=30:duration=0.2",
                                         "-c:v", "libx264", "-preset", "veryfast", "-bf", "0"},
                                        joined(c.encode, {video.string()}))));
    auto r = test::run({QX_FRAME_DUMP_BIN, video.string(), std::to_string(kFrames), ref.string()}, {}, 60s);
    ASSERT_EQ(r.status, std::optional<int>(0)) << r.err;
    // ffmpeg's own planes, untouched, for the NV12 frames the page makes of them.
    const fs::path planes = *cache / (std::string(c.name) + ".yuv");
    ASSERT_TRUE(test::run_ffmpeg({"-i", video.string(), "-frames:v", std::to_string(kFrames), "-f", "rawvideo",
                                  planes.string()}));
    const std::string size = c.size;
    const auto x_at = size.find('x');
    json::Value entry = json::Value::object();
    entry.set("name", json::Value::from_string(c.name));
    entry.set("video", json::Value::from_string(video.string()));
    entry.set("reference", json::Value::from_string(ref.string()));
    const int width = std::stoi(size.substr(0, x_at)), height = std::stoi(size.substr(x_at + 1));
    // An NV12 frame built from bytes is made even-sized by the engine.
    if (width % 2 == 0 && height % 2 == 0) entry.set("planes", json::Value::from_string(planes.string()));
    entry.set("width", json::Value::from_int(width));
    entry.set("height", json::Value::from_int(height));
    entry.set("frameBytes", json::Value::from_int(static_cast<int64_t>(fs::file_size(ref) / kFrames)));
    list.push(std::move(entry));
  }

  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  const std::string page = "/__pagetest/pixels.html?frames=" + std::to_string(kFrames) +
                           "&fps=30&cases=" + query_value(json::write_pretty(list));
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, page},
                      x.env({{"LOCALAPPDATA", local.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  auto done = report(p, 300s);
  ASSERT_TRUE(done) << "no report; output:\n" << p.out() << "\nerrors:\n" << p.err();
  SCOPED_TRACE(json::write_pretty(*done));
  ASSERT_TRUE(at(*done, "crashed").is_null());
  const auto& results = at(*done, "results").items;
  ASSERT_EQ(results.size(), cases().size());
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& c = cases()[i];
    const json::Value& r = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(at(at(r, "tags"), "matrix").text, c.matrix);
    EXPECT_EQ(at(at(r, "tags"), "fullRange").boolean, c.full_range);
    std::string notes;
    for (const auto& n : at(r, "notes").items) notes += n.text + "\n";
    for (const auto& path : at(r, "paths").items) {
      const std::string name = at(path, "path").text;
      SCOPED_TRACE(name);
      EXPECT_EQ(at(path, "error").text, "");
      ASSERT_EQ(at(path, "diffs").items.size(), size_t(kFrames));
      // WebKitGTK hands out the element's own frames already turned into RGB
      // (BGRX) by its own rule: those cannot be qx-cli's pixels, and the
      // page says once that it reads them through the canvas. Step mode and
      // real time read the decoder's frames, which carry the planes.
      bool own_rgb = false;
      for (const auto& f : at(path, "formats").items) own_rgb = own_rgb || f.text == "BGRX" || f.text == "RGBX";
      if (name == "worker" && own_rgb) {
        EXPECT_NE(notes.find("改用画布读出"), std::string::npos);
        continue;
      }
      for (const auto& d : at(path, "diffs").items) {
        EXPECT_EQ(at(d, "differing").number, 0) << "frame " << at(d, "frame").number << ", by up to "
                                                << at(d, "maxDiff").number;
      }
    }
  }
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

}  // namespace
}  // namespace qx::desktop
