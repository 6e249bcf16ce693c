// The whole page in the real window under Xvfb: its test displays at the
// smallest and a full-HD window size, and judging a large local video:
// the track sampled by qx-cli on that video is the page's last track, the
// video is opened from the gate page and stepped frame by frame from its
// first frame through the race test, and the exported events are the
// crossings `qx-cli test` finds on the same track and video. The web
// process reads the file through the media source element, so its memory
// stays far below the file's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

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
using test::query_value;
using test::report;
using test::TempFolder;
using test::XServer;
using namespace std::chrono_literals;

// The judged part: the course's first 11 s (gates at 2, 6 and 10 s).
constexpr double kJudgedSeconds = 11;
constexpr double kFrameMs = 1000.0 / 30;
const std::string kTrackName = "课程";

struct Hit {
  double lane;
  std::string gate;
  double at_ms;
};

// The course's first seconds, then noise that only makes the file large
// (lossless, so the judged frames are the course's own): about 460 MB in a
// few seconds, every frame a key frame so that each step decodes one.
bool make_large_course(const fs::path& file) {
  const std::string judged = std::to_string(static_cast<int>(kJudgedSeconds));
  return test::run_ffmpeg({"-i", QX_COURSE_VIDEO, "-f", "lavfi", "-i",
                           "color=gray:s=320x180:r=30:d=150,noise=alls=100:allf=t+u,format=yuv420p",
                           "-filter_complex",
                           "[0:v]trim=end=" + judged + ",setpts=PTS-STARTPTS,format=yuv420p[a];[a][1:v]concat=n=2:v=1[v]",
                           "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "1",
                           file.string()});
}

std::string cli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {QX_CLI_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run(argv, env, 180s);
  EXPECT_EQ(r.status, std::optional<int>(0)) << "qx-cli " << args.at(0) << ": " << r.err;
  return r.out;
}

TEST(LiveWindowTest, ThePageJudgesALargeLocalVideoAsQxCliDoes) {
  TempFolder root;
  const fs::path local = root.path / "local";
  DesktopEnv env;
  env.vars.set("LOCALAPPDATA", local.string());
  auto cache = cache_folder_path(env);
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  const fs::path video = *cache / "00000000000000c3.mp4";
  ASSERT_TRUE(make_large_course(video));
  const uint64_t size = fs::file_size(video);
  ASSERT_GE(size, 300u << 20);

  // The track, sampled at each gate's first crossing, in the tracks folder
  // the page reads; the device configuration names it as the last track.
  const fs::path data = cache->parent_path();
  const fs::path track = data / "tracks" / (kTrackName + ".race");
  fs::create_directories(track.parent_path());
  test::write_file(track, R"({"name":")" + kTrackName + R"(","version":13,"gates":[
    {"id":"g1","label":"起点门","kind":"both","enabled":true},
    {"id":"g2","label":"二号门","kind":"middle","enabled":true},
    {"id":"g3","label":"三号门","kind":"middle","enabled":true}]})");
  const auto cli_env = test::environment_with({{"LOCALAPPDATA", local.string()}});
  for (const auto& [gate, second] : {std::pair{"g1", "2"}, {"g2", "6"}, {"g3", "10"}}) {
    cli({"sample", track.string(), "--video", video.string(), "--gate", gate, "--at", second, "--no-thumb"}, cli_env);
  }
  const std::string judged = std::to_string(static_cast<int>(kJudgedSeconds));
  auto doc = json::parse(cli({"test", track.string(), "--video", video.string(), "--lanes", "1", "--to", judged,
                              "--json"}, cli_env));
  ASSERT_TRUE(doc.ok) << doc.error.message;
  std::vector<Hit> truth;
  for (const auto& r : at(doc.value, "results").items) {
    for (const auto& h : at(r, "hits").items) truth.push_back({at(r, "lane").number, at(r, "gateId").text, at(h, "atMs").number});
  }
  ASSERT_GE(truth.size(), 3u) << json::write_pretty(doc.value);
  test::write_file(data / "quorvex.device.json", R"({"laneCount":1,"lastTrack":")" + kTrackName + R"("})");

  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  const fs::path go = *cache / "go";
  const std::string page = "/__pagetest/judging.html?video=" + query_value(video.string()) +
                           "&until=" + judged + "&go=" + query_value(go.string());
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, page},
                      x.env({{"LOCALAPPDATA", local.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  auto ready = report(p, 120s);
  ASSERT_TRUE(ready) << "no report; output:\n" << p.out() << "\nerrors:\n" << p.err();
  ASSERT_EQ(at(*ready, "event").text, "ready") << json::write_pretty(*ready);
  auto web = test::web_process_of(p.pid());
  ASSERT_TRUE(web) << "no web process below the harness";
  auto before = test::peak_memory(*web);
  ASSERT_TRUE(before);
  test::write_file(go, "go");

  // Once the video is open and the race test runs, the page itself (judge
  // core, sessions, canvases) has what it keeps; what grows from here on is
  // the file's reading.
  auto judging = report(p, 120s);
  ASSERT_TRUE(judging) << p.err();
  ASSERT_EQ(at(*judging, "event").text, "judging") << json::write_pretty(*judging);
  auto opened = test::peak_memory(*web);
  ASSERT_TRUE(opened);
  auto done = report(p, 240s);
  ASSERT_TRUE(done) << "the page never finished; errors:\n" << p.err();
  SCOPED_TRACE(json::write_pretty(*done));
  ASSERT_EQ(at(*done, "event").text, "judged") << p.err();
  auto peak = test::peak_memory(*web);
  auto resident = test::resident_memory(*web);
  ASSERT_TRUE(peak && resident);

  auto exported = json::parse(test::read_text(at(*done, "exported").text));
  ASSERT_TRUE(exported.ok) << exported.error.message;
  std::vector<Hit> events;
  for (const auto& e : exported.value.items) {
    EXPECT_EQ(at(e, "source").text, "file");
    events.push_back({at(e, "lane").number, at(e, "gateId").text, at(e, "at").number});
  }
  // Every crossing qx-cli finds, within one frame, and nothing else.
  std::vector<Hit> missed;
  for (const Hit& t : truth) {
    auto match = std::find_if(events.begin(), events.end(), [&](const Hit& e) {
      return e.lane == t.lane && e.gate == t.gate && std::abs(e.at_ms - t.at_ms) <= kFrameMs + 1e-6;
    });
    if (match == events.end()) {
      missed.push_back(t);
    } else {
      events.erase(match);
    }
  }
  auto text = [](const std::vector<Hit>& hits) {
    std::string out;
    for (const Hit& h : hits) out += " lane " + std::to_string(static_cast<int>(h.lane)) + " " + h.gate + " at " +
                                     std::to_string(h.at_ms) + " ms;";
    return out;
  };
  EXPECT_TRUE(missed.empty()) << "missed:" << text(missed);
  EXPECT_TRUE(events.empty()) << "not found by qx-cli:" << text(events);

  const uint64_t grown = *peak > *opened ? *peak - *opened : 0;
  std::cout << "web process: peak " << (*before >> 20) << " MiB before the video, " << (*opened >> 20)
            << " MiB with it open, " << (*peak >> 20) << " MiB after judging it and seeking to its end (resident "
            << (*resident >> 20) << " MiB); file " << (size >> 20) << " MiB\n";
  EXPECT_LT(grown, size / 3) << "the web process grew by " << (grown >> 20) << " MiB";
  // Nor did the file ever sit in memory whole, opening included.
  EXPECT_LT(*peak - std::min(*peak, *before), size) << "the web process grew by " << ((*peak - *before) >> 20) << " MiB";
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();
}

// The sample video opened from the sample page, a cross mark added and a
// single-gate test run to its first hit, at the smallest window and at full
// HD: the top bar stays one line and the screenshots show the seek marks and
// the lane strip with its phase bar.
TEST(LiveWindowTest, TheTestDisplaysAtTheSmallestAndAFullHdWindow) {
  TempFolder root;
  const fs::path local = root.path / "local";
  DesktopEnv env;
  env.vars.set("LOCALAPPDATA", local.string());
  auto cache = cache_folder_path(env);
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  const fs::path video = *cache / "00000000000000c4.mp4";
  fs::copy_file(QX_COURSE_VIDEO, video);
  const fs::path data = cache->parent_path();
  const fs::path track = data / "tracks" / (kTrackName + ".race");
  fs::create_directories(track.parent_path());
  test::write_file(track, R"({"name":")" + kTrackName + R"(","version":13,"gates":[
    {"id":"g1","label":"起点门","kind":"both","enabled":true},
    {"id":"g2","label":"二号门","kind":"middle","enabled":true},
    {"id":"g3","label":"三号门","kind":"middle","enabled":true}]})");
  const auto cli_env = test::environment_with({{"LOCALAPPDATA", local.string()}});
  for (const auto& [gate, second] : {std::pair{"g1", "2"}, {"g2", "6"}, {"g3", "10"}}) {
    cli({"sample", track.string(), "--video", video.string(), "--gate", gate, "--at", second, "--no-thumb"}, cli_env);
  }
  test::write_file(data / "quorvex.device.json", R"({"laneCount":1,"lastTrack":")" + kTrackName + R"("})");

  XServer x;
  // Room for a full-HD window wherever it is placed.
  ASSERT_TRUE(x.start(2600, 1500)) << x.error();
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/displays.html?video=" + query_value(video.string())},
                      x.env({{"LOCALAPPDATA", local.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  auto shown = report(p, 180s);
  ASSERT_TRUE(shown) << "no report; output:\n" << p.out() << "\nerrors:\n" << p.err();
  ASSERT_EQ(at(*shown, "event").text, "shown") << json::write_pretty(*shown);
  std::vector<std::string> marks;
  for (const auto& m : at(*shown, "marks").items) marks.push_back(m.text);
  const bool marked = at(*shown, "marked").boolean;
  const std::vector<std::string> want = marked ? std::vector<std::string>{"truth", "hit"} : std::vector<std::string>{"hit"};
  EXPECT_EQ(marks, want) << json::write_pretty(*shown);
  if (!marked) std::cout << "no cross mark: " << at(*shown, "markStatus").text << "\n";
  auto win = x.find_window("Kelmora - Lapforge · Quorvex Quorvex", Clock::now() + 30s);
  ASSERT_TRUE(win);
  fs::create_directories(QX_SCREENSHOT_DIR);
  std::vector<double> bars;
  for (const auto& [w, h] : {std::pair{1100, 720}, {1920, 1080}}) {
    x.resize(win->id, w, h);
    auto resized = report(p, 30s);
    ASSERT_TRUE(resized) << p.err();
    ASSERT_EQ(at(*resized, "event").text, "resized") << json::write_pretty(*resized);
    EXPECT_EQ(at(*resized, "width").number, w);
    // One line of 15 px text, one line of 12 px text.
    EXPECT_LT(at(*resized, "brand").number, 30) << json::write_pretty(*resized);
    EXPECT_LT(at(*resized, "label").number, 24) << json::write_pretty(*resized);
    bars.push_back(at(*resized, "topbar").number);
    const std::string name = "quorvex-displays-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    EXPECT_TRUE(x.screenshot(win->id, std::string(QX_SCREENSHOT_DIR) + "/" + name));
  }
  EXPECT_EQ(bars.at(0), bars.at(1)) << "the top bar is taller at the smallest window";
  p.terminate();
}

}  // namespace
}  // namespace qx::desktop
