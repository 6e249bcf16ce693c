// The local-file route in the real window under Xvfb: a page of the harness
// fetches byte ranges of a file that video preparation put into the cache,
// is refused everything else, and reads a video only after the user picked it
// in the open dialog (the test presses Return in the dialog like a user
// would), then plays it, seeks and reads its pixels back. This WebKit's media
// element cannot load a custom scheme itself, so the page hands it the
// route's bytes as a blob of its own origin.
#include <gtest/gtest.h>

#include "desktop/tests/page_reports.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/test_videos.h"
#include "desktop/tests/xdisplay.h"
#include "desktop/tests/xkeys.h"
#include "desktop/bodies/video_prep.h"
#include "json/json.h"
#include "platform/process.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::Clock;
using test::Process;
using test::TempFolder;
using test::at;
using test::query_value;
using test::report;
using test::sha256_hex;
using test::XServer;
using namespace std::chrono_literals;

std::string display_of(const std::vector<std::string>& env) {
  for (const auto& e : env) {
    if (e.rfind("DISPLAY=", 0) == 0) return e.substr(8);
  }
  return {};
}

TEST(LocalFilesWindowTest, CacheAndPickedFilesOnlyWithRangesAndReadablePixels) {
  XServer x;
  ASSERT_TRUE(x.start()) << x.error();
  TempFolder root;
  const fs::path local = root.path / "local";

  // The cache file comes from video preparation itself: VP9 remuxed into MP4.
  DesktopEnv env;
  env.vars.set("LOCALAPPDATA", local.string());
  env.vars.set("PATH", "/usr/bin:/bin");
  env.log = [](std::string_view) {};
  fs::create_directories(root.path / "videos");
  fs::copy_file(test::test_video("vp9.mkv"), root.path / "videos" / "race.mkv");
  auto prepared = prepare_video((root.path / "videos" / "race.mkv").string(), env);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  const fs::path cached = prepared->path;
  const std::string bytes = test::read_text(cached);
  ASSERT_GT(bytes.size(), 200u);

  const fs::path cache = cached.parent_path();
  test::write_file(local / "secret.mp4", "secret");
  fs::create_symlink(local / "secret.mp4", cache / "link.mp4");
  // The picked file plays as it is: VP9 in WebM, which this WebKit decodes.
  const fs::path pick = root.path / "picked" / "选的 视频.webm";
  fs::create_directories(pick.parent_path());
  auto remuxed = platform::capture(
      {"ffmpeg", {"-v", "error", "-nostdin", "-i", test::test_video("vp9.mkv").string(), "-c", "copy", pick.string()}});
  ASSERT_TRUE(remuxed.ok() && remuxed->status.success());
  const std::string picked_bytes = test::read_text(pick);
  test::write_file(root.path / "picked" / "other.webm", "not picked");

  const std::string page = "/__test/video.html?cache=" + query_value(cached.string()) +
                           "&secret=" + query_value((local / "secret.mp4").string()) +
                           "&linked=" + query_value((cache / "link.mp4").string()) +
                           "&climbing=" + query_value((cache / ".." / ".." / ".." / "secret.mp4").string()) +
                           "&pick=" + query_value(pick.string()) +
                           "&sibling=" + query_value((root.path / "picked" / "other.webm").string()) +
                           "&unpicked=" + query_value((root.path / "videos" / "race.mkv").string());
  const auto child_env = x.env({{"LOCALAPPDATA", local.string()}});
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, page}, child_env));

  auto picking = report(p, 120s);
  ASSERT_TRUE(picking) << "no report; output:\n" << p.out() << "\nerrors:\n" << p.err();
  ASSERT_EQ(at(*picking, "event").text, "picking") << json::write_pretty(*picking);
  auto dialog = x.find_window("qx pick video", Clock::now() + 30s);
  ASSERT_TRUE(dialog) << p.err();
  std::optional<json::Value> done;
  // The dialog selects the file once it has listed its folder; Return
  // before that does nothing, so it is pressed until the page answers.
  for (int attempt = 0; attempt < 20 && !done; ++attempt) {
    test::press_return(display_of(child_env), dialog->id);
    done = report(p, 1500ms);
  }
  ASSERT_TRUE(done) << "the dialog never answered; errors:\n" << p.err();
  const json::Value& r = *done;
  SCOPED_TRACE(json::write_pretty(r));
  ASSERT_TRUE(at(r, "failed").is_null());

  const json::Value& whole = at(r, "whole");
  EXPECT_EQ(at(whole, "status").number, 200);
  EXPECT_EQ(at(whole, "sha256").text, sha256_hex(bytes));
  EXPECT_EQ(at(whole, "type").text, "video/mp4");
  EXPECT_EQ(at(whole, "accept").text, "bytes");
  struct Slice {
    const char* key;
    size_t offset, length;
  };
  for (const Slice s : {Slice{"head", 0, 100}, Slice{"tail", 100, bytes.size() - 100},
                        Slice{"suffix", bytes.size() - 7, 7}}) {
    const json::Value& got = at(r, s.key);
    EXPECT_EQ(at(got, "status").number, 206) << s.key;
    EXPECT_EQ(at(got, "size").number, static_cast<double>(s.length)) << s.key;
    EXPECT_EQ(at(got, "sha256").text, sha256_hex(bytes.substr(s.offset, s.length))) << s.key;
    EXPECT_EQ(at(got, "range").text, "bytes " + std::to_string(s.offset) + "-" +
                                         std::to_string(s.offset + s.length - 1) + "/" + std::to_string(bytes.size()))
        << s.key;
  }
  EXPECT_EQ(at(at(r, "beyond"), "status").number, 416);
  EXPECT_EQ(at(at(r, "beyond"), "range").text, "bytes */" + std::to_string(bytes.size()));
  for (const char* refused : {"secret", "linked", "climbing"}) {
    EXPECT_EQ(at(at(r, refused), "status").number, 404) << refused;
  }
  EXPECT_EQ(at(r, "relative").number, 404);

  EXPECT_EQ(at(at(r, "pickedBefore"), "status").number, 404) << "served only once picked";
  EXPECT_EQ(at(r, "picked").text, pick.string());
  EXPECT_EQ(at(at(r, "pickedFile"), "status").number, 200);
  EXPECT_EQ(at(at(r, "pickedFile"), "type").text, "video/webm");
  EXPECT_EQ(at(at(r, "pickedFile"), "sha256").text, sha256_hex(picked_bytes));
  EXPECT_EQ(at(at(r, "pickedRange"), "status").number, 206);
  EXPECT_EQ(at(at(r, "pickedRange"), "sha256").text, sha256_hex(picked_bytes.substr(10, 10)));
  EXPECT_EQ(at(at(r, "sibling"), "status").number, 404) << "only the picked file, not its folder";
  // Video preparation follows the same rule: nothing is read for the page
  // before the user picked it, and never a video the user did not pick.
  const std::string refusal = "只能处理在打开对话框中选择的视频：";
  EXPECT_EQ(at(at(r, "prepareBefore"), "error").text, refusal + pick.string());
  EXPECT_EQ(at(at(r, "prepareOther"), "error").text, refusal + (root.path / "videos" / "race.mkv").string());
  EXPECT_EQ(at(at(r, "prepareAfter"), "message").text, "直接播放");
  EXPECT_EQ(at(at(r, "prepareOtherAfter"), "error").text, refusal + (root.path / "videos" / "race.mkv").string());

  const json::Value& video = at(r, "video");
  EXPECT_TRUE(at(video, "failed").is_null()) << at(video, "failed").text;
  EXPECT_EQ(at(video, "width").number, 128);
  EXPECT_NEAR(at(video, "duration").number, 2.0, 0.1);
  EXPECT_TRUE(at(video, "read").boolean) << "the canvas must not be tainted";
  EXPECT_NEAR(at(video, "frame").number, 25, 1) << "the seek to 1 s shows frame 25";

  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

}  // namespace
}  // namespace qx::desktop
