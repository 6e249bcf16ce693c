// The page's recorder in the real window under Xvfb: the web view's simulated
// camera recorded by whichever encoder the web view offers (its media recorder
// from GStreamer 1.24, else WebCodecs into fragmented MP4), chunk by chunk
// through the desktop's recording commands, read back with the real ffprobe.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "desktop/tests/page_reports.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/web_process.h"
#include "desktop/tests/xdisplay.h"
#include "json/json.h"
#include "platform/process.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::Process;
using test::TempFolder;
using test::XServer;
using namespace std::chrono_literals;

struct Probed {
  std::string format;
  std::vector<std::string> streams;  // codec types
  std::string codec;
  int width = 0, height = 0;
  double seconds = 0;
};

std::optional<Probed> probe(const fs::path& file) {
  auto r = platform::capture({"ffprobe", {"-v", "quiet", "-of", "json", "-show_format", "-show_streams", file.string()}});
  if (!r.ok() || !r->status.success()) return std::nullopt;
  auto parsed = json::parse(r->out);
  if (!parsed.ok) return std::nullopt;
  Probed p;
  p.format = at(at(parsed.value, "format"), "format_name").text;
  p.seconds = std::atof(at(at(parsed.value, "format"), "duration").text.c_str());
  const json::Value& streams = at(parsed.value, "streams");
  for (const json::Value& s : streams.items) {
    p.streams.push_back(at(s, "codec_type").text);
    p.codec = at(s, "codec_name").text;
    p.width = static_cast<int>(at(s, "width").number);
    p.height = static_cast<int>(at(s, "height").number);
  }
  return p;
}

class RecordingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start()) GTEST_FAIL() << "no X server: " << x.error();
  }

  // Runs one case of the recording page; its report.
  json::Value run(const std::string& which) {
    Process p;
    EXPECT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/recording.html?case=" + which},
                        env()));
    auto r = test::report(p, 90s);
    if (!r) {
      ADD_FAILURE() << "no report from the page; errors:\n" << p.err();
      return json::Value::null_value();
    }
    EXPECT_EQ(at(*r, "event").text, "done") << at(*r, "error").text;
    EXPECT_EQ(p.err().find("the web process ended"), std::string::npos) << p.err();
    return at(*r, "result");
  }

  // The finished file: in the recordings folder, the size the sink reported,
  // one video stream in the container its extension names.
  Probed check_file(const json::Value& result) {
    const fs::path path = at(result, "path").text;
    EXPECT_EQ(path.parent_path(), recordings()) << path;
    EXPECT_EQ(path.filename().string(), at(result, "name").text);
    std::error_code ec;
    EXPECT_EQ(static_cast<double>(fs::file_size(path, ec)), at(result, "bytes").number) << ec.message();
    EXPECT_GT(at(result, "bytes").number, 0);
    auto probed = probe(path);
    EXPECT_TRUE(probed) << "ffprobe cannot read " << path;
    if (!probed) return {};
    EXPECT_EQ(probed->streams, std::vector<std::string>{"video"});
    const std::string ext = path.extension().string();
    EXPECT_NE(probed->format.find(ext == ".mp4" ? "mp4" : "webm"), std::string::npos) << probed->format << " for " << ext;
    // The web view's recorder where it is sound, else H.264 in fragmented MP4.
    if (!kWebRecorder) EXPECT_EQ(probed->codec, "h264");
    if (ext == ".mp4") EXPECT_TRUE(decodes(path)) << path;
    std::printf("recorded %s: %.2f s, %d×%d %s\n", path.filename().c_str(), probed->seconds, probed->width,
                probed->height, probed->codec.c_str());
    return *probed;
  }

  // Every packet decodes without an error.
  static bool decodes(const fs::path& file) {
    auto r = platform::capture({"ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}});
    return r.ok() && r->status.success() && r->err.find("rror") == std::string::npos;
  }

  // The page's folder, the data folder and the web view's simulated camera.
  std::vector<std::string> env() const {
    return x.env({{"LOCALAPPDATA", local.path.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR},
                  {"QX_TEST_MOCK_CAPTURE", "1"}});
  }

  fs::path recordings() const { return local.path / "Kelmora" / "Quorvex" / "recordings"; }

  static constexpr bool kWebRecorder = QX_WEB_RECORDER;

  XServer x;
  TempFolder local;
};

#ifdef QX_PAGE_TEST_DIR
// The web view's media recorder loses the end of each recording and now and
// then takes the web process down on GStreamer before 1.24: it is switched off
// there and the page records with WebCodecs instead.
TEST_F(RecordingWindowTest, TheMediaRecorderIsOfferedOnlyWhereItRecordsSoundly) {
  json::Value result = run("support");
  EXPECT_TRUE(at(result, "supported").boolean);
  EXPECT_EQ(at(result, "mediaRecorder").boolean, kWebRecorder);
}

TEST_F(RecordingWindowTest, ThreeSecondsOfTheWholePicture) {
  json::Value result = run("whole");
  EXPECT_NEAR(at(result, "durationMs").number, 3000, 500);
  EXPECT_EQ(at(result, "name").text.rfind("窗口测试_", 0), 0u) << at(result, "name").text;
  Probed p = check_file(result);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 360);
  EXPECT_NEAR(p.seconds, 3.0, 0.5);
}

TEST_F(RecordingWindowTest, OneLaneOfTheQuadRecordsAtHalfSize) {
  json::Value result = run("lane");
  EXPECT_EQ(at(result, "name").text.rfind("通道2_", 0), 0u) << at(result, "name").text;
  Probed p = check_file(result);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 180);
  EXPECT_NEAR(p.seconds, at(result, "durationMs").number / 1000, 0.5);
}

TEST_F(RecordingWindowTest, StopAfterTheSourceEndedFinishesTheFile) {
  json::Value result = run("ended");
  EXPECT_TRUE(at(result, "inactive").boolean) << "the recorder kept recording a source that ended";
  Probed p = check_file(at(result, "result"));
  EXPECT_NEAR(p.seconds, 2.0, 0.5);
}

TEST_F(RecordingWindowTest, TwoStartsAtOnceMakeOneRecording) {
  json::Value result = run("twice");
  const json::Value& refused = at(result, "refused");
  ASSERT_EQ(refused.items.size(), 2u);
  EXPECT_EQ(refused.items[0].text, "");
  EXPECT_EQ(refused.items[1].text, "已经在录制中");
  Probed p = check_file(at(result, "result"));
  EXPECT_NEAR(p.seconds, at(at(result, "result"), "durationMs").number / 1000, 0.5);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(recordings())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// The web process dies while recording: the file plays up to its last whole
// fragment, and the page's next start says that the recording ended early.
TEST_F(RecordingWindowTest, ARecordingCutShortPlaysToItsLastFragmentAndIsToldAtTheNextStart) {
  if (kWebRecorder) GTEST_SKIP() << "the media recorder writes WebM, which this guarantee is not about";
  {
    Process p;
    ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/recording.html?case=cut"},
                        env()));
    auto r = test::report(p, 60s);
    ASSERT_TRUE(r) << p.err();
    ASSERT_EQ(at(*r, "event").text, "recording") << at(*r, "error").text;
    auto web = test::web_process_of(p.pid());
    ASSERT_TRUE(web) << "no web process below the program";
    ASSERT_EQ(::kill(static_cast<pid_t>(*web), SIGKILL), 0);
    std::this_thread::sleep_for(500ms);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(recordings())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  auto probed = probe(files[0]);
  ASSERT_TRUE(probed) << "ffprobe cannot read the cut recording";
  EXPECT_EQ(probed->codec, "h264");
  EXPECT_GE(probed->seconds, 0.9) << "not even the first fragment was kept";
  EXPECT_TRUE(decodes(files[0]));

  json::Value after = run("after");
  EXPECT_EQ(at(after, "note").text, "上次录制「" + files[0].filename().string() +
                                        "」没有正常结束（程序意外退出），录像只保存到中断前最后一个完整片段");
  EXPECT_FALSE(at(after, "again").boolean) << "told more than once";
}
#endif

}  // namespace
}  // namespace qx::desktop
