// The whole page in the real window under Xvfb: its test displays at the
// smallest and a full-HD window size, and judging a large local video:
// the track sampled by qx-cli on that video is the page's last track, the
// video is opened from the gate page and stepped frame by frame from its
// first frame through the race test, and the exported events are the
// crossings `qx-cli test` finds on the same track and video. The web
// process reads the file through the media source element, so its memory
// stays far below the file's size.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <cstdlib>
#include <thread>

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

// A fresh data folder below a LOCALAPPDATA of its own, with the video cache
// the page may read and, in the tracks folder, the three-gate course track.
struct DataFolder {
  TempFolder root;
  fs::path local = root.path / "local";
  fs::path cache, data, track;
  std::vector<std::string> cli_env = test::environment_with({{"LOCALAPPDATA", local.string()}});
  bool ready = false;

  DataFolder() {
    DesktopEnv env;
    env.vars.set("LOCALAPPDATA", local.string());
    auto found = cache_folder_path(env);
    if (!found) return;
    cache = *found;
    data = cache.parent_path();
    track = data / "tracks" / (kTrackName + ".race");
    fs::create_directories(cache);
    fs::create_directories(track.parent_path());
    test::write_file(track, R"({"name":")" + kTrackName + R"(","version":13,"gates":[
    {"id":"g1","label":"起点门","kind":"both","enabled":true},
    {"id":"g2","label":"二号门","kind":"middle","enabled":true},
    {"id":"g3","label":"三号门","kind":"middle","enabled":true}]})");
    ready = true;
  }

  // Each gate sampled at its first crossing (2, 6 and 10 s) of the course in `video`.
  void sample_course(const fs::path& video) const;
};

void DataFolder::sample_course(const fs::path& video) const {
  for (const auto& [gate, second] : {std::pair{"g1", "2"}, {"g2", "6"}, {"g3", "10"}}) {
    cli({"sample", track.string(), "--video", video.string(), "--gate", gate, "--at", second, "--no-thumb"}, cli_env);
  }
}

TEST(LiveWindowTest, ThePageJudgesALargeLocalVideoAsQxCliDoes) {
  DataFolder folder;
  ASSERT_TRUE(folder.ready);
  const fs::path& local = folder.local;
  const fs::path& data = folder.data;
  const fs::path& track = folder.track;
  const std::vector<std::string>& cli_env = folder.cli_env;
  const fs::path video = folder.cache / "00000000000000c3.mp4";
  ASSERT_TRUE(make_large_course(video));
  const uint64_t size = fs::file_size(video);
  ASSERT_GE(size, 300u << 20);

  // The track, sampled at each gate's first crossing, in the tracks folder
  // the page reads; the device configuration names it as the last track.
  folder.sample_course(video.string());
  const std::string judged = std::to_string(static_cast<int>(kJudgedSeconds));
  auto doc = json::parse(cli({"test", track.string(), "--video", video.string(), "--lanes", "1", "--to", judged,
                              "--json"}, cli_env));
  ASSERT_TRUE(doc.ok) << doc.error.message;
  std::vector<Hit> truth;
  for (const auto& r : at(doc.value, "results").items) {
    for (const auto& h : at(r, "hits").items) truth.push_back({at(r, "lane").number, at(r, "gateId").text, at(h, "atMs").number});
  }
  ASSERT_GE(truth.size(), 3u) << json::write_pretty(doc.value);
  test::write_file(data / "quorvex.device.json", R"({"laneCount":1,"diagLog":true,"lastTrack":")" + kTrackName + R"("})");

  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  const fs::path go = folder.cache / "go";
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
  // The frames came from the page's decoder, read from the file by ranges.
  ASSERT_EQ(at(*done, "stepNotes").items.size(), 1u);
  EXPECT_EQ(at(*done, "stepNotes").items[0].text, "逐帧模式：按解码顺序逐帧判定");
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
  // A copy of the file whole adds at least its size; the decoder's and the
  // media element's own buffers alone took from a fifth to almost half of this
  // file's size from run to run here.
  EXPECT_LT(grown, size * 2 / 3) << "the web process grew by " << (grown >> 20) << " MiB";
  // Nor did the file ever sit in memory whole, opening included.
  EXPECT_LT(*peak - std::min(*peak, *before), size) << "the web process grew by " << ((*peak - *before) >> 20) << " MiB";
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();

  // Diagnostics were on: the race test's debug log went through the log
  // command into the data folder, opened and closed with the run.
  std::vector<json::Value> lines;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("debug-", 0) != 0 || entry.path().extension() != ".log") continue;
    std::istringstream in(test::read_text(entry.path()));
    for (std::string line; std::getline(in, line);) {
      auto parsed = json::parse(line);
      ASSERT_TRUE(parsed.ok) << name << ": " << line;
      lines.push_back(parsed.value);
    }
  }
  ASSERT_GE(lines.size(), 3u) << "no debug log in " << (data / "logs").string();
  EXPECT_EQ(at(lines.front(), "kind").text, "diag-start");
  EXPECT_EQ(at(lines.front(), "track").text, kTrackName);
  EXPECT_EQ(at(lines.back(), "kind").text, "diag-end");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const json::Value& l) { return at(l, "kind").text == "state"; }));
}

// The judge log lines of the data folder's logs, oldest file first.
std::vector<json::Value> judge_log_lines(const fs::path& data) {
  std::vector<fs::path> files;
  if (fs::is_directory(data / "logs")) {
    for (const auto& entry : fs::directory_iterator(data / "logs")) {
      if (entry.path().filename().string().rfind("judge-", 0) == 0) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<json::Value> lines;
  for (const auto& file : files) {
    std::istringstream in(test::read_text(file));
    for (std::string line; std::getline(in, line);) {
      auto doc = json::parse(line);
      if (doc.ok) lines.push_back(std::move(doc.value));
    }
  }
  return lines;
}

size_t count_kind(const std::vector<json::Value>& lines, std::string_view kind) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const json::Value& l) {
    const json::Value* k = l.find("kind");
    return k && k->text == kind;
  }));
}

// The four-lane course stepped through a race test in the real window, its
// web process killed mid-run: the window reloads the page, the page says the
// run was interrupted, and the judge log holds every pass judged before the
// kill, each one qx-cli finds on the same track and video.
TEST(LiveWindowTest, AWebProcessKilledDuringARaceTestComesBackAndItsPassesAreLogged) {
  DataFolder folder;
  ASSERT_TRUE(folder.ready);
  const fs::path& local = folder.local;
  const fs::path& data = folder.data;
  const fs::path& track = folder.track;
  const std::vector<std::string>& cli_env = folder.cli_env;
  const fs::path video = folder.cache / "0000000000000a4d.mp4";
  fs::copy_file(QX_QUAD_VIDEO, video);
  folder.sample_course(QX_COURSE_VIDEO);
  auto doc = json::parse(cli({"test", track.string(), "--video", video.string(), "--lanes", "4", "--json"}, cli_env));
  ASSERT_TRUE(doc.ok) << doc.error.message;
  std::vector<Hit> truth;
  for (const auto& r : at(doc.value, "results").items) {
    for (const auto& h : at(r, "hits").items) truth.push_back({at(r, "lane").number, at(r, "gateId").text, at(h, "atMs").number});
  }
  ASSERT_GE(truth.size(), 12u) << json::write_pretty(doc.value);
  test::write_file(data / "quorvex.device.json", R"({"laneCount":4,"lastTrack":")" + kTrackName + R"("})");

  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/interrupted.html?video=" + query_value(video.string())},
                      x.env({{"LOCALAPPDATA", local.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  auto judging = report(p, 180s);
  ASSERT_TRUE(judging) << "no report; errors:\n" << p.err();
  ASSERT_EQ(at(*judging, "event").text, "judging") << json::write_pretty(*judging);

  // Killed once a few passes are on disk (bounded: the race test steps on).
  constexpr size_t kPassesBeforeKill = 5;
  auto deadline = Clock::now() + 120s;
  while (count_kind(judge_log_lines(data), "hit") < kPassesBeforeKill && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(count_kind(judge_log_lines(data), "hit"), kPassesBeforeKill) << p.err();
  auto web = test::web_process_of(p.pid());
  ASSERT_TRUE(web) << "no web process below the harness";
  ASSERT_EQ(::kill(static_cast<pid_t>(*web), SIGKILL), 0);

  auto back = report(p, 120s);
  ASSERT_TRUE(back) << "the page did not come back; errors:\n" << p.err();
  SCOPED_TRACE(json::write_pretty(*back));
  ASSERT_EQ(at(*back, "event").text, "reloaded") << p.err();
  const std::string notice = at(*back, "notice").text;
  EXPECT_NE(notice.find("中断：网页进程意外退出，页面已重新载入"), std::string::npos) << notice;
  EXPECT_EQ(at(*back, "button").text, "raceOpenBtn") << "the new page is not judging";
  // The new page's own window calls work: it closes the program.
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();

  // The log: the run's start, every pass before the kill, then the record
  // the new page adds; no end record, since the run never ended.
  const auto lines = judge_log_lines(data);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(at(lines.front(), "kind").text, "run-start");
  EXPECT_TRUE(at(lines.front(), "test").boolean);
  const std::string run = at(lines.front(), "run").text;
  EXPECT_EQ(count_kind(lines, "end"), 0u);
  ASSERT_EQ(count_kind(lines, "interrupted"), 1u);
  EXPECT_EQ(at(lines.back(), "kind").text, "interrupted");
  EXPECT_EQ(at(lines.back(), "run").text, run);
  std::vector<Hit> logged;
  for (const auto& l : lines) {
    if (at(l, "kind").text == "hit") logged.push_back({at(l, "lane").number, at(l, "gateId").text, at(l, "ms").number});
  }
  ASSERT_GE(logged.size(), kPassesBeforeKill);
  double last = 0;
  std::vector<Hit> left = truth;
  for (const Hit& h : logged) {
    last = std::max(last, h.at_ms);
    auto match = std::find_if(left.begin(), left.end(), [&](const Hit& t) {
      return t.lane == h.lane && t.gate == h.gate && std::abs(t.at_ms - h.at_ms) <= kFrameMs + 1e-6;
    });
    EXPECT_NE(match, left.end()) << "lane " << h.lane << " " << h.gate << " at " << h.at_ms << " ms is no qx-cli crossing";
    if (match != left.end()) left.erase(match);
  }
  // Nothing judged before the last logged pass is missing from the log.
  for (const Hit& t : left) {
    EXPECT_GT(t.at_ms, last - kFrameMs) << "lane " << t.lane << " " << t.gate << " at " << t.at_ms << " ms is not logged";
  }
}

// The four-lane course at 1280×720 and 30 fps judged in real time in the real
// window under Xvfb: the web view draws on the CPU (Xvfb's GL is llvmpipe),
// the web process stays up, the page finds every crossing qx-cli test finds
// in the judged part, and the run's dropped frames (from its judge log's
// frame timing) are printed. QX_REALTIME_SECONDS judges more of the race,
// QX_REALTIME_VIDEO another recording of it.
TEST(LiveWindowTest, A720pQuadRaceJudgedInRealTimeDrawsOnTheCpuAndFindsEveryPass) {
  double seconds = 16;
  if (const char* given = std::getenv("QX_REALTIME_SECONDS"); given && std::atof(given) > 0) seconds = std::atof(given);
  DataFolder folder;
  ASSERT_TRUE(folder.ready);
  const fs::path& local = folder.local;
  const fs::path& data = folder.data;
  const fs::path& track = folder.track;
  const std::vector<std::string>& cli_env = folder.cli_env;
  // The generated quad scaled to twice its size (pixels doubled, so each lane
  // is the course's picture at 640×360), or a whole race QX_REALTIME_VIDEO names.
  const fs::path video = folder.cache / "0000000000000720.mp4";
  if (const char* given = std::getenv("QX_REALTIME_VIDEO"); given && *given) {
    fs::copy_file(given, video);
  } else {
    ASSERT_TRUE(test::run_ffmpeg({"-i", QX_QUAD_VIDEO, "-t", std::to_string(seconds + 1), "-vf",
                                  "scale=1280:720:flags=neighbor", "-c:v", "libx264", "-preset", "veryfast", "-crf", "12",
                                  "-pix_fmt", "yuv420p", video.string()}));
  }
  folder.sample_course(QX_COURSE_VIDEO);
  auto doc = json::parse(cli({"test", track.string(), "--video", video.string(), "--lanes", "4", "--to",
                              std::to_string(seconds), "--json"}, cli_env));
  ASSERT_TRUE(doc.ok) << doc.error.message;
  // The last half second may still be in flight when the test stops.
  std::vector<Hit> truth;
  for (const auto& r : at(doc.value, "results").items) {
    for (const auto& h : at(r, "hits").items) {
      if (at(h, "atMs").number < (seconds - 0.5) * 1000) truth.push_back({at(r, "lane").number, at(r, "gateId").text, at(h, "atMs").number});
    }
  }
  ASSERT_GE(truth.size(), 8u) << json::write_pretty(doc.value);
  test::write_file(data / "quorvex.device.json", R"({"laneCount":4,"lastTrack":")" + kTrackName + R"("})");

  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  const fs::path go = folder.cache / "go";
  test::write_file(go, "go");
  const std::string until = std::to_string(seconds);
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/judging.html?advance=realtime&video=" + query_value(video.string()) +
                                           "&until=" + until + "&go=" + query_value(go.string())},
                      x.env({{"LOCALAPPDATA", local.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  std::optional<json::Value> done;
  for (int i = 0; i < 3; ++i) {
    done = report(p, 180s);
    if (!done || (at(*done, "event").text != "ready" && at(*done, "event").text != "judging")) break;
  }
  ASSERT_TRUE(done) << "the page never finished; errors:\n" << p.err();
  SCOPED_TRACE(json::write_pretty(*done));
  ASSERT_EQ(at(*done, "event").text, "judged") << p.err();
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();
  EXPECT_EQ(p.err().find("the web process ended"), std::string::npos) << p.err();

  auto exported = json::parse(test::read_text(at(*done, "exported").text));
  ASSERT_TRUE(exported.ok) << exported.error.message;
  std::vector<Hit> events;
  for (const auto& e : exported.value.items) events.push_back({at(e, "lane").number, at(e, "gateId").text, at(e, "at").number});
  // Real time: the events are on the page clock. The offset is the one most
  // crossings agree on, each within three frames (display times jitter).
  const double tolerance = 3 * kFrameMs;
  auto matched = [&](double offset, std::vector<Hit>* missed) {
    std::vector<Hit> left = events;
    size_t n = 0;
    for (const Hit& t : truth) {
      auto m = std::find_if(left.begin(), left.end(), [&](const Hit& e) {
        return e.lane == t.lane && e.gate == t.gate && std::abs(e.at_ms - offset - t.at_ms) <= tolerance;
      });
      if (m == left.end()) {
        if (missed) missed->push_back(t);
      } else {
        left.erase(m);
        ++n;
      }
    }
    return n;
  };
  double offset = 0;
  size_t best = 0;
  for (const Hit& e : events) {
    for (const Hit& t : truth) {
      if (e.lane != t.lane || e.gate != t.gate) continue;
      size_t n = matched(e.at_ms - t.at_ms, nullptr);
      if (n > best) best = n, offset = e.at_ms - t.at_ms;
    }
  }
  std::vector<Hit> missed;
  matched(offset, &missed);

  // The run's frame timing, from its judge log's end record.
  const auto lines = judge_log_lines(data);
  auto end = std::find_if(lines.begin(), lines.end(), [](const json::Value& l) { return at(l, "kind").text == "end"; });
  ASSERT_NE(end, lines.end()) << "no end record";
  const json::Value& stats = at(*end, "frameStats");
  const double frames = at(stats, "frames").number;
  const double dropped = at(stats, "dropped").number;
  std::cout << "720p30 quad, " << seconds << " s in real time: " << dropped << " of " << frames + dropped
            << " frames dropped, " << (truth.size() - missed.size()) << " of " << truth.size()
            << " qx-cli passes found (" << events.size() << " events)\n";
  // The count is printed, not bounded: it follows how busy the machine is.
  // What keeps frames is the drawing path Xvfb's software GL gets.
  EXPECT_NE(p.err().find("desktop: rendering on the CPU (GL renderer \"llvmpipe"), std::string::npos) << p.err();
  std::string text;
  for (const Hit& h : missed) text += " lane " + std::to_string(static_cast<int>(h.lane)) + " " + h.gate + " at " + std::to_string(h.at_ms) + " ms;";
  EXPECT_TRUE(missed.empty()) << "missed:" << text;
}

// The sample video opened from the sample page, a cross mark added and a
// single-gate test run to its first hit, at the smallest window and at full
// HD: the top bar stays one line and the screenshots show the seek marks and
// the lane strip with its phase bar.
TEST(LiveWindowTest, TheTestDisplaysAtTheSmallestAndAFullHdWindow) {
  DataFolder folder;
  ASSERT_TRUE(folder.ready);
  const fs::path& local = folder.local;
  const fs::path& data = folder.data;
  const fs::path video = folder.cache / "00000000000000c4.mp4";
  fs::copy_file(QX_COURSE_VIDEO, video);
  folder.sample_course(video.string());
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
  // The added cross mark, then the test's hit.
  EXPECT_EQ(marks, (std::vector<std::string>{"truth", "hit"})) << json::write_pretty(*shown);
  // The mark's frame came from the file's decoder, not the fallback element.
  EXPECT_TRUE(at(*shown, "grabNotes").items.empty()) << json::write_pretty(*shown);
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
