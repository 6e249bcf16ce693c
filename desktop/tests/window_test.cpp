// The real window under Xvfb: quorvex's own window and page, and the
// framework driven by test pages in the harness (the same program with a few
// test commands and pages under "/__test/").
#include <gtest/gtest.h>

#include <cstring>

#include "core/session_table.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/xdisplay.h"
#include "json/json.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::Clock;
using test::Process;
using test::TempFolder;
using test::sha256_hex;
using test::XServer;
using namespace std::chrono_literals;

// find_window compares this with the whole _NET_WM_NAME text, so a changed title shows up as a
// wait that runs to its deadline, not as a mismatch message.
const std::string kTitle = "Kelmora - Lapforge · Quorvex Quorvex";

// Each test gets its own X server and its own empty folder for LOCALAPPDATA. Process objects are
// locals of the test bodies, so they are destroyed before the fixture's server and folder.
class WindowTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use x without checking
  // it again.
  void SetUp() override {
    if (!x.start()) GTEST_FAIL() << "no X server: " << x.error();
  }

  // Starts the harness on a test page case.
  void start_harness(Process& p, const std::string& which) {
    // ASSERT_TRUE returns from this helper only. After a failed start the test body goes on, and
    // its next next_report or wait has to cope with that. LOCALAPPDATA is the same folder on each
    // call within one test, which lets a second run find the data of the first.
    ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__test/bridge.html?case=" + which},
                        x.env({{"LOCALAPPDATA", local.path.string()}})));
  }

  // The next report of the page, parsed.
  json::Value next_report(Process& p, std::chrono::seconds limit = 60s) {
    // The limit covers the whole call: other output lines use up the same deadline and do not
    // extend it.
    auto deadline = Clock::now() + limit;
    while (auto line = p.read_line(deadline)) {
      // rfind with position 0 matches at the start of the line only, so log lines that merely
      // contain the word are skipped. The 7 in substr below is the length of "REPORT " with its
      // blank.
      if (line->rfind("REPORT ", 0) != 0) continue;
      auto parsed = json::parse(line->substr(7));
      EXPECT_TRUE(parsed.ok) << *line;
      return parsed.value;
    }
    // The failure is recorded without ending the test. The null value goes back to the caller,
    // whose own expectations then fail on it.
    ADD_FAILURE() << "no report from the page; output:\n" << p.out() << "\nerrors:\n" << p.err();
    return json::Value::null_value();
  }

  XServer x;
  TempFolder local;
};

// An absent key gives a reference to one shared default value, so nested lookups need no null
// checks. Otherwise the reference points into v: a report may be used inline within one
// expression, but must be kept in a variable when the result is kept.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

TEST_F(WindowTest, QuorvexOpensItsWindowWithTheEmbeddedPage) {
  Process app;
  ASSERT_TRUE(app.start({QX_QUORVEX_BIN}, x.env({{"LOCALAPPDATA", local.path.string()}})));
  auto win = x.find_window(kTitle, Clock::now() + 60s);
  ASSERT_TRUE(win) << "no window; errors:\n" << app.err();
  // The server runs no window manager, so place and size are what the program itself asked for. On
  // the 1600×1000 screen, centring 1360×880 gives x = 240 / 2 = 120 and y = 120 / 2 = 60.
  EXPECT_EQ(win->width, 1360);
  EXPECT_EQ(win->height, 880);
  EXPECT_EQ(win->min_width, 1100);
  EXPECT_EQ(win->min_height, 720);
  EXPECT_TRUE(win->undecorated);
  EXPECT_EQ(win->x, (1600 - 1360) / 2) << "centred";
  EXPECT_EQ(win->y, (1000 - 880) / 2);
  EXPECT_EQ(win->icon_size, 32);

  // The page has painted once the picture holds more than the background.
  auto deadline = Clock::now() + 60s;
  while (x.colour_count(win->id) < 24 && Clock::now() < deadline) std::this_thread::sleep_for(200ms);
  // The loop above also ends at its deadline, so the count is taken once more to tell a painted
  // page from a timeout.
  EXPECT_GE(x.colour_count(win->id), 24u) << "the page never painted";
  fs::create_directories(QX_SCREENSHOT_DIR);
  EXPECT_TRUE(x.screenshot(win->id, std::string(QX_SCREENSHOT_DIR) + "/quorvex.png"));

  // The page does not listen to close requests: the window closes, the
  // program ends with 0.
  x.request_close(win->id);
  // An empty status means the program had not ended by the deadline. That is asserted first
  // because the next line dereferences it.
  auto status = app.wait(Clock::now() + 30s);
  ASSERT_TRUE(status) << "still running after the close request";
  EXPECT_EQ(*status, 0) << app.err();
  EXPECT_FALSE(x.exists(win->id));
}

// A data folder that exists with wider modes (as an older run or the web
// engine left it) is the user's alone after a run: folders 0700, files
// without group or other access; the folder it lives in keeps its mode.
TEST_F(WindowTest, TheDataFolderIsTheUsersAloneAfterARun) {
  const fs::path data = local.path / "Kelmora" / "Quorvex";
  fs::create_directories(data / "tracks");
  fs::create_directories(data / "webview");
  test::write_file(data / "tracks" / "old.json", "{}");
  test::write_file(data / "quorvex.device.json", "{}");
  // The modes are set explicitly because create_directories and file creation are subject to the
  // umask of the test run. These loops make the starting point the same everywhere.
  for (const fs::path& p : {local.path / "Kelmora", data, data / "tracks", data / "webview"}) fs::permissions(p, fs::perms(0755));
  for (const fs::path& p : {data / "tracks" / "old.json", data / "quorvex.device.json"}) fs::permissions(p, fs::perms(0644));
  fs::permissions(local.path, fs::perms(0755));

  Process app;
  ASSERT_TRUE(app.start({QX_QUORVEX_BIN}, x.env({{"LOCALAPPDATA", local.path.string()}})));
  auto win = x.find_window(kTitle, Clock::now() + 60s);
  ASSERT_TRUE(win) << "no window; errors:\n" << app.err();
  // The page has stored its client id by the time it painted and settled.
  auto deadline = Clock::now() + 60s;
  // Both conditions must hold before the close request: a painted window alone does not show that
  // client.id was written, and its mode is checked at the end.
  while ((x.colour_count(win->id) < 24 || !fs::exists(data / "client.id")) && Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(fs::exists(data / "client.id")) << app.err();
  // Files that the page or the web engine writes in this extra second are then part of the walk
  // below as well.
  std::this_thread::sleep_for(1s);
  x.request_close(win->id);
  ASSERT_TRUE(app.wait(Clock::now() + 30s)) << "still running after the close request";

  EXPECT_EQ(fs::status(local.path).permissions(), fs::perms(0755));
  std::vector<std::string> open;
  size_t seen = 0;
  std::error_code ec;
  // increment(ec) reports an error through ec instead of throwing. An error ends the loop early,
  // and the check of ec after it keeps a partial walk from passing.
  for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status looks at the entry itself. A symbolic link is neither a folder nor a regular
    // file here, so it is counted in seen but its mode is not judged.
    const auto st = it->symlink_status();
    const auto mode = st.permissions();
    ++seen;
    if (fs::is_directory(st) && mode != fs::perms(0700)) open.push_back(it->path().string() + " folder");
    // 077 covers the bits of group and others: 0600 & 077 is 0 and passes, while 0644 & 077 is 044
    // and puts the file on the list.
    if (fs::is_regular_file(st) && (mode & fs::perms(077)) != fs::perms::none) open.push_back(it->path().string() + " file");
  }
  EXPECT_FALSE(ec) << ec.message();
  // The recursive walk yields only what lies below data, so the folder itself needs its own check.
  EXPECT_EQ(fs::status(data).permissions(), fs::perms(0700));
  // The five are the folders tracks and webview, old.json, quorvex.device.json and client.id.
  // Without this bound a walk that found nothing would leave the list empty and pass.
  EXPECT_GE(seen, 5u);
  EXPECT_EQ(open, std::vector<std::string>{});
  EXPECT_EQ(fs::status(data / "client.id").permissions(), fs::perms(0600));
}

TEST_F(WindowTest, EveryAssetIsServedByteForByte) {
  Process p;
  start_harness(p, "assets");
  json::Value r = next_report(p);
  const json::Value& served = at(r, "assets");
  ASSERT_TRUE(served.is_object()) << json::write_pretty(r);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QX_PAGE_ASSET_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are the page's absolute paths: a file js/a.js below the asset folder is looked up as
    // "/js/a.js", with forward slashes from generic_string.
    const std::string key = "/" + fs::relative(entry.path(), QX_PAGE_ASSET_DIR).generic_string();
    const json::Value& a = at(served, key);
    ASSERT_TRUE(a.is_object()) << key << " not served";
    EXPECT_EQ(at(a, "status").number, 200) << key;
    EXPECT_EQ(at(a, "sha256").text, sha256_hex(test::read_text(entry.path()))) << key;
  }
  // The loop showed that each file on disk is served with the right bytes. Equal counts add the
  // other direction, that the report names nothing beyond those files.
  EXPECT_EQ(served.members.size(), files) << "the table holds exactly the page's files";
  EXPECT_EQ(at(at(served, "/index.html"), "type").text, "text/html; charset=utf-8");
  const std::pair<const char*, const char*> types[] = {{".js", "text/javascript; charset=utf-8"},
                                                      {".css", "text/css; charset=utf-8"},
                                                      {".svg", "image/svg+xml"},
                                                      {".wasm", "application/wasm"}};
  for (const auto& [key, value] : served.members) {
    for (const auto& [ext, type] : types) {
      if (key.ends_with(ext)) {
        EXPECT_EQ(at(value, "type").text, type) << key;
      }
    }
  }
  EXPECT_EQ(at(r, "missing").number, 404);
  const json::Value& other = at(r, "otherHost");
  // Two outcomes pass: the request is rejected, or it is answered with a status other than 200.
  EXPECT_FALSE(at(other, "ok").boolean && at(other, "value").number == 200) << "another host of the scheme";
  // Comparing with an optional makes a timeout fail here too, since an empty optional is not equal
  // to 0.
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

TEST_F(WindowTest, PageCallsEventsAndRefusals) {
  Process p;
  start_harness(p, "bridge");
  json::Value r = next_report(p);
  SCOPED_TRACE(json::write_pretty(r));
  EXPECT_TRUE(at(r, "secure").boolean);
  EXPECT_TRUE(at(r, "subtle").boolean);
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(at(r, "uuid").text.size(), 36u);
  EXPECT_TRUE(at(r, "getUserMedia").boolean);
  EXPECT_TRUE(at(r, "wasm").boolean);
  // The page puts its fresh UUID into local storage and reads it back. The second run at the end
  // of this test looks for the same text.
  EXPECT_EQ(at(r, "stored").text, at(r, "uuid").text);

  const fs::path data = local.path / "Kelmora" / "Quorvex";
  EXPECT_EQ(at(at(r, "appDir"), "value").text, data.string());
  EXPECT_FALSE(at(at(r, "wrongCase"), "ok").boolean);
  // Command names are matched with their case, and the error repeats the name as the page sent it.
  EXPECT_EQ(at(at(r, "wrongCase"), "error").text, "command QX_APP_DIR not found");
  EXPECT_EQ(at(at(r, "wrongCase"), "type").text, "string") << "rejections are plain texts";
  EXPECT_NE(at(at(r, "missingArg"), "error").text.find("`content`"), std::string::npos);
  EXPECT_NE(at(at(r, "mistyped"), "error").text.find("expected a string"), std::string::npos);
  EXPECT_EQ(at(at(r, "written"), "value").text, "已导出到 " + (data / "from-page.txt").string());
  EXPECT_EQ(test::read_text(data / "from-page.txt"), "页面 text");
  EXPECT_TRUE(at(at(r, "config"), "value").is_null());
  EXPECT_TRUE(at(at(r, "later"), "value").is_array()) << "the track store answers the page";

  EXPECT_EQ(at(at(r, "version"), "value").text, "0.11.25");
  EXPECT_FALSE(at(at(r, "maximized"), "value").boolean);
  // ok shows that the false above is the answer of a call that succeeded, not what is left over
  // from a refused one.
  EXPECT_TRUE(at(at(r, "maximized"), "ok").boolean);
  EXPECT_EQ(at(at(at(r, "size"), "value"), "width").number, 1360);
  EXPECT_EQ(at(at(r, "title"), "value").text, kTitle);
  // The refusals differ on purpose of the checks: these two calls are answered with "not allowed",
  // whereas a name the framework does not have gives "not found".
  EXPECT_NE(at(at(r, "setSize"), "error").text.find("not allowed"), std::string::npos);
  EXPECT_NE(at(at(r, "appName"), "error").text.find("not allowed"), std::string::npos);
  EXPECT_NE(at(at(r, "unknownCall"), "error").text.find("not found"), std::string::npos);

  EXPECT_EQ(at(at(at(r, "pageEvent"), "value"), "text").text, "门");
  EXPECT_EQ(at(at(at(r, "nativeEvent"), "value"), "percent").number, 42);

  const json::Value& foreign = at(r, "foreign");
  ASSERT_TRUE(foreign.is_object());
  EXPECT_FALSE(at(foreign, "hasApi").boolean) << "the page object is for the main frame only";
  ASSERT_EQ(at(foreign, "answers").items.size(), 2u);
  // Both attempts of the foreign frame must be answered with a refusal. The data folder's path is
  // what the main frame got for appDir, so finding it in an answer would mean the command had run.
  for (const auto& answer : at(foreign, "answers").items) {
    EXPECT_NE(answer.text.find("refused"), std::string::npos) << answer.text;
    EXPECT_EQ(answer.text.find(data.string()), std::string::npos) << "a foreign frame got an answer";
  }
  EXPECT_TRUE(at(r, "openedWindow").boolean) << "no new windows";
  EXPECT_TRUE(at(r, "stayed").boolean) << "navigation away from the page is refused";
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));

  // Local storage survives a restart.
  Process again;
  // The first program has ended by now, and this one gets the same LOCALAPPDATA folder, so the
  // UUID can only come from what was stored on disk.
  start_harness(again, "storage");
  json::Value kept = next_report(again);
  EXPECT_EQ(at(kept, "kept").text, at(r, "uuid").text);
  EXPECT_EQ(again.wait(Clock::now() + 30s), std::optional<int>(0));
}

TEST_F(WindowTest, ThePagePolicyHoldsAndLocalFilesAreNeverDocuments) {
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__test/policy.html"}, x.env({{"LOCALAPPDATA", local.path.string()}})));
  json::Value r = next_report(p);
  SCOPED_TRACE(json::write_pretty(r));
  ASSERT_TRUE(at(r, "failed").is_null());
  EXPECT_FALSE(at(r, "inlineRan").boolean) << "an inline script must not run";
  EXPECT_FALSE(at(r, "evalRan").boolean);
  EXPECT_EQ(at(r, "inlineStyle").number, 7) << "inline styles stay allowed";
  EXPECT_EQ(at(r, "wasm").number, 42) << "the wasm module still instantiates";
  // The policy is compared as one whole string, so order and spacing count, and a change to any
  // directive has to be made here too. The checks above follow from it: script-src lacks
  // 'unsafe-inline' and 'unsafe-eval', while 'wasm-unsafe-eval' admits the module and style-src
  // admits inline styles.
  EXPECT_EQ(at(r, "policy").text, std::string(
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data: blob:; media-src 'self' blob: quorvex-media:; connect-src 'self' https: http: ws: wss:; object-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"));
  EXPECT_EQ(at(at(r, "version"), "value").text, "0.11.25");
  EXPECT_EQ(at(at(at(r, "pageEvent"), "value"), "text").text, "门");
  EXPECT_EQ(at(at(at(r, "nativeEvent"), "value"), "percent").number, 7);
  EXPECT_TRUE(at(r, "globals").items.empty()) << "no global names the page object's token";
  EXPECT_EQ(at(at(r, "afterGetter"), "value").text, "0.11.25");
  EXPECT_FALSE(at(r, "tokenSeen").boolean) << "a prototype getter saw a message";
  // The frame still being at about:blank shows that its navigation did not take place.
  EXPECT_EQ(at(r, "frame").text, "about:blank") << "a frame navigated to the local-file route";
  EXPECT_TRUE(at(r, "stayed").boolean) << "the page navigated to the local-file route";
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

#ifdef QX_PAGE_TEST_DIR
// The page's own bridge modules (bundled by the page build) against the real
// desktop commands in the real window.
TEST_F(WindowTest, ThePagesBridgeModulesRoundTripThroughTheDesktop) {
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/bridge.html"},
                      x.env({{"LOCALAPPDATA", local.path.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  json::Value r = next_report(p);
  SCOPED_TRACE(json::write_pretty(r));
  const fs::path data = local.path / "Kelmora" / "Quorvex";
  // A call that was not ok is recorded as a failure under its key, but the test goes on with
  // whatever value is there. The reference returned points into r.
  auto value = [&](std::string_view key) -> const json::Value& {
    EXPECT_TRUE(at(at(r, key), "ok").boolean) << key;
    return at(at(r, key), "value");
  };
  EXPECT_TRUE(at(r, "inDesktop").boolean);
  EXPECT_EQ(value("version").text, "0.11.25");
  EXPECT_EQ(value("dataDir").text, data.string());
  EXPECT_EQ(value("exported").text, "已导出到 " + (data / "bridge-export.txt").string());
  EXPECT_EQ(test::read_text(data / "bridge-export.txt"), "门 1\n");
  EXPECT_EQ(at(value("config"), "laneCount").number, 1);
  EXPECT_EQ(at(value("written"), "name").text, "桥接赛道");
  EXPECT_EQ(at(value("read"), "name").text, "桥接赛道");
  ASSERT_EQ(value("listed").items.size(), 1u);
  EXPECT_EQ(value("listed").items[0].text, "桥接赛道");
  ASSERT_EQ(value("deleted").items.size(), 2u);
  EXPECT_TRUE(value("deleted").items[0].boolean);
  EXPECT_FALSE(value("deleted").items[1].boolean);
  EXPECT_EQ(at(value("identity"), "deviceType").text, "Quorvex");
  EXPECT_FALSE(at(value("identity"), "clientId").text.empty());

  // Two chunks through base64: the file holds exactly their bytes.
  const json::Value& recording = value("recording");
  // The first chunk has 70000 bytes and the second 5, the same as the first five of the pattern:
  // 0, 7, 14, 21, 28. Only the low eight bits are kept, so i = 37 gives 259 & 255 = 3.
  EXPECT_EQ(at(recording, "bytes").number, 70005);
  std::string expected;
  for (int i = 0; i < 70000; ++i) expected.push_back(static_cast<char>((i * 7) & 255));
  expected += expected.substr(0, 5);
  EXPECT_EQ(test::read_text(at(recording, "path").text), expected);

  EXPECT_FALSE(at(at(r, "refused"), "ok").boolean);
  EXPECT_NE(at(at(r, "refused"), "error").text.find("`content`"), std::string::npos);

  // The page's judge core module runs in this engine and scores exactly as
  // the native core: the package it was given, pushed natively with the same
  // frames (bridge.ts draws them by the same integer formula), gives the
  // same result texts.
  const json::Value& core = value("judgeCore");
  std::vector<uint8_t> package;
  const std::string& hex = at(core, "job").text;
  // Two hex digits make one byte, so "0a" becomes 10. The bound i + 1 keeps substr from reading a
  // lone last digit as a byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) package.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const std::vector<json::Value>& texts = at(core, "texts").items;
  ASSERT_EQ(texts.size(), 3u);
  const uint32_t w = 320, h = 180;
  const api::Addr job = api::alloc_block(uint32_t(package.size()));
  std::memcpy(api::bytes_at(job), package.data(), package.size());
  const uint32_t session = api::session_new(job, uint32_t(package.size()));
  // The package block is released before the first push, so the session must not depend on it
  // after session_new. free_block is given the same size as alloc_block.
  api::free_block(job, uint32_t(package.size()));
  ASSERT_NE(session, 0u);
  const api::Addr pixels = api::alloc_block(w * h * 4);
  for (uint32_t f = 0; f < texts.size(); ++f) {
    uint8_t* px = api::bytes_at(pixels);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // v stays within 20 to 219, so it fits a byte. For x = 10, y = 4, f = 1 the sum is 30 + 20
        // + 17 = 67, v is 87, and the pixel is 87, 43, 168, 255. The formula must stay equal to
        // the one in bridge.ts, or the texts differ.
        const uint32_t v = (x * 3 + y * 5 + f * 17) % 200 + 20;
        uint8_t* p4 = px + (size_t(y) * w + x) * 4;
        p4[0] = uint8_t(v);
        p4[1] = uint8_t(v >> 1);
        p4[2] = uint8_t(255 - v);
        p4[3] = 255;
      }
    // Frames are 40 apart in time: 0, 40 and 80. The result text is taken by the returned length,
    // so the comparison does not rely on a terminating zero.
    const uint32_t len = api::session_push(session, pixels, w * h * 4, w, h, f * 40.0);
    ASSERT_NE(len, 0u);
    EXPECT_EQ(texts[f].text, std::string(reinterpret_cast<const char*>(api::bytes_at(api::session_result(session))), len))
        << "push " << f;
  }
  api::free_block(pixels, w * h * 4);
  api::session_free(session);
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();
}
#endif

TEST_F(WindowTest, TheFirstCloseRequestIsVetoedByThePage) {
  Process p;
  start_harness(p, "close");
  // Reports are read strictly in order, one per call. Waiting for "ready" first ensures that no
  // resize or close is sent before the page has said it is there.
  EXPECT_EQ(at(next_report(p), "event").text, "ready");
  auto win = x.find_window(kTitle, Clock::now() + 30s);
  ASSERT_TRUE(win);

  // 1400×900 differs from the opening size and lies above the minimum of 1100×720, so neither
  // limit interferes with the numbers expected back.
  x.resize(win->id, 1400, 900);
  json::Value resized = next_report(p);
  EXPECT_EQ(at(resized, "event").text, "resized");
  EXPECT_EQ(at(at(resized, "payload"), "width").number, 1400);
  EXPECT_EQ(at(at(resized, "payload"), "height").number, 900);

  x.request_close(win->id);
  EXPECT_EQ(at(next_report(p), "event").text, "vetoed");
  EXPECT_TRUE(x.exists(win->id));
  // Here an empty result is the wanted one: the program must still be running after half a second.
  EXPECT_FALSE(p.wait(Clock::now() + 500ms)) << "the vetoed window must stay open";

  x.request_close(win->id);
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();
}

TEST_F(WindowTest, NativeDialogsAnswerThePage) {
  Process p;
  start_harness(p, "dialogs");
  EXPECT_EQ(at(next_report(p), "event").text, "asking");
  // The confirm box is a top-level window of its own, so it is found by its title like the main
  // window and can be closed without touching that one.
  auto confirm = x.find_window("qx confirm test", Clock::now() + 30s);
  ASSERT_TRUE(confirm) << p.err();
  x.request_close(confirm->id);
  json::Value answered = next_report(p);
  EXPECT_EQ(at(answered, "event").text, "answered");
  EXPECT_TRUE(at(at(answered, "answer"), "ok").boolean);
  // The type is checked before the value, so that only a real boolean false counts as the answer
  // no.
  EXPECT_TRUE(at(at(answered, "answer"), "value").is_bool());
  EXPECT_FALSE(at(at(answered, "answer"), "value").boolean) << "closing the box is no";

  auto open = x.find_window("qx open test", Clock::now() + 30s);
  ASSERT_TRUE(open) << p.err();
  x.request_close(open->id);
  json::Value picked = next_report(p);
  EXPECT_EQ(at(picked, "event").text, "picked");
  // Cancelling is a successful call with a null value, not a rejection, hence both checks.
  EXPECT_TRUE(at(at(picked, "picked"), "ok").boolean);
  EXPECT_TRUE(at(at(picked, "picked"), "value").is_null()) << "a cancelled dialog answers null";
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0));
}

TEST_F(WindowTest, AnExitRequestFromAWorkerEndsTheProgramWithItsStatus) {
  Process p;
  start_harness(p, "exit");
  EXPECT_EQ(at(next_report(p), "event").text, "exiting");
  // A status other than 0 shows that the worker's own number reaches the process exit, which an
  // ordinary close would not give.
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(5)) << p.err();
  EXPECT_NE(p.out().find("EXIT 5"), std::string::npos);
}

}  // namespace
}  // namespace qx::desktop
