// Video preparation with the real ffmpeg and ffprobe on generated videos of
// every container kind; stub tools only for what the real ones cannot do
// here (fail silently, die mid-write). A wrapper in the program folder logs
// each ffmpeg run and then runs the real one, so the tests see which
// conversions were tried.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/test_videos.h"
#include "desktop/bodies/video_prep.h"
#include "host/cache.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::StubEnv;
using test::write_file;
using test::write_script;

// Calls prepare_video on copies of generated videos and checks three things: the returned path and
// message, the contents of the cache folder, and the logged ffmpeg runs. video() places an input,
// prepare() asks for a playable version, then runs() and cache_files() show what that request did.
// The log is only appended to, so a test either removes it before a step or expects the running
// total. Googletest builds a fresh fixture for each test, so a replaced wrapper or a changed PATH
// does not reach the next one.
class VideoPrepTest : public ::testing::Test {
 protected:
  void SetUp() override { logging_ffmpeg(); }

  fs::path log_file() const { return s.root.path / "ffmpeg.log"; }
  fs::path cache() const { return s.data_dir() / "cache"; }
  // One line per ffmpeg run, every argument in brackets.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::string text = read_text(log_file());
    // Only text that ends in a newline counts as a run. Paths and arguments holding a newline
    // would split one run into two entries.
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      out.push_back(text.substr(pos, nl - pos));
    }
    return out;
  }
  // before_run is shell text placed between the logging and the real run. It must end in a
  // newline, because the exec line is appended directly to it. The arguments -i a.mkv are logged
  // as [-i][a.mkv], so a test can match whole arguments.
  void logging_ffmpeg(const std::string& before_run = "") {
    // The log line is written before before_run starts, so the log's existence means a run has
    // begun. exec replaces the shell, which makes the caller see ffmpeg's own exit status.
    write_script(s.program / "ffmpeg", "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log_file().string() +
                                           "'\necho >> '" + log_file().string() + "'\n" + before_run +
                                           "exec /usr/bin/ffmpeg \"$@\"\n");
  }
  // A copy of a generated video under a name of the test's choosing.
  fs::path video(const std::string& generated, const std::string& name) {
    const fs::path file = s.root.path / "videos" / name;
    fs::create_directories(file.parent_path());
    fs::copy_file(test::test_video(generated), file, fs::copy_options::overwrite_existing);
    return file;
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code passed, a missing cache folder gives an empty list instead of an
    // exception. The names are sorted because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(cache(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Result<PrepareVideoResult> prepare(const fs::path& file) { return prepare_video(file.string(), setup()); }
  // Returns a reference, so a change a test makes to s.env applies from its next prepare() call.
  const DesktopEnv& setup() const { return s.env; }

  StubEnv s;
};

TEST_F(VideoPrepTest, EachContainerIsRemuxedOrTranscodedIntoTheCache) {
  const std::string remuxed = "已无损重封装为 MP4（未重新编码）";
  struct Case {
    std::string generated, name;
    std::string message;
    std::vector<std::string> tried;  // the codec argument of each ffmpeg run
    std::string codec;               // of the cache file
  };
  // hevc goes straight to libx264 with no copy attempt, while vp8 is tried as a copy first and vp9
  // stays vp9 in its MP4. The upper-case LOUD.MKV shows that the extension's letter case does not
  // matter.
  const Case cases[] = {
      {"h264.mkv", "clip.mkv", remuxed, {"copy"}, "h264"},
      {"h264.mkv", "LOUD.MKV", remuxed, {"copy"}, "h264"},
      // ffprobe lists a transport stream's video twice; the codec is still h264.
      {"h264.ts", "race.ts", remuxed, {"copy"}, "h264"},
      {"hevc.ts", "hevc.ts", "原编码 hevc WebView2 无法解码，已转码为 H.264 MP4", {"libx264"}, "h264"},
      // MP4 cannot hold VP8: the remux fails and the transcode follows.
      {"vp8.mkv", "vp8.mkv", "原编码 vp8 WebView2 无法解码，已转码为 H.264 MP4", {"copy", "libx264"}, "h264"},
      {"vp9.mkv", "vp9.mkv", remuxed, {"copy"}, "vp9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes runs() count this case alone. Removing a log that does not exist yet is no error.
    fs::remove(log_file());
    const fs::path file = video(c.generated, c.name);
    auto prepared = prepare(file);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    const std::string id = host::video_cache_id(file).value();  // qx-cli's id of the same file
    EXPECT_EQ(prepared->path, (cache() / (id + ".mp4")).string());
    EXPECT_TRUE(prepared->remuxed);
    EXPECT_EQ(prepared->message, c.message);
    auto tried = runs();
    // Must be an ASSERT, since the loop below indexes c.tried with positions taken from tried.
    ASSERT_EQ(tried.size(), c.tried.size());
    for (size_t i = 0; i < tried.size(); ++i) {
      // The brackets tie the codec to -c:v as its whole value, so the word copy elsewhere in the
      // command line would not match.
      EXPECT_NE(tried[i].find("[-c:v][" + c.tried[i] + "]"), std::string::npos) << tried[i];
      EXPECT_NE(tried[i].find("[-an]"), std::string::npos);
    }
    // The probe prints one line per stream, so comparing the full text also fails on an extra
    // audio or video stream.
    EXPECT_EQ(test::probe_streams(prepared->path, "codec_name,codec_type"), c.codec + ",video\n")
        << "one video stream, no sound";
    for (const auto& name : cache_files()) EXPECT_EQ(name.find("converting"), std::string::npos) << "left: " << name;
  }
  // clip.mkv and LOUD.MKV are copies of the same h264.mkv, yet the six cases must leave six
  // entries: the id does not depend on content alone.
  EXPECT_EQ(cache_files().size(), std::size(cases)) << "one entry per video file, even of equal content";
}

TEST_F(VideoPrepTest, PlayableFilesComeBackAndOthersAreRefused) {
  const fs::path mp4 = video("dvr43.mp4", "clip.mp4");
  auto direct = prepare(mp4);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->path, mp4.string());
  EXPECT_FALSE(direct->remuxed);
  EXPECT_EQ(direct->message, "直接播放");
  EXPECT_TRUE(runs().empty()) << "no tool for a playable file";

  write_file(s.root.path / "videos" / "x.mxf", "x");
  write_file(s.root.path / "videos" / "noext", "x");
  // std::filesystem takes a name that is only a leading dot and letters as a stem without
  // extension, so .mkv is refused like noext, with a lone dot in the message.
  write_file(s.root.path / "videos" / ".mkv", "x");
  // Has an accepted extension but is a directory, which must be reported as a missing file rather
  // than handed to ffmpeg.
  fs::create_directories(s.root.path / "videos" / "folder.mkv");
  const std::pair<fs::path, std::string> refused[] = {
      {s.root.path / "videos" / "x.mxf", "暂不支持 .mxf 格式：请提供 MP4 / MOV / WebM / TS / M2TS / MKV 视频"},
      {s.root.path / "videos" / "noext", "暂不支持 . 格式：请提供 MP4 / MOV / WebM / TS / M2TS / MKV 视频"},
      {s.root.path / "videos" / ".mkv", "暂不支持 . 格式：请提供 MP4 / MOV / WebM / TS / M2TS / MKV 视频"},
      {s.root.path / "videos" / "folder.mkv", "文件不存在：" + (s.root.path / "videos" / "folder.mkv").string()},
      {s.root.path / "videos" / "missing.mkv", "文件不存在：" + (s.root.path / "videos" / "missing.mkv").string()},
  };
  for (const auto& [file, message] : refused) EXPECT_EQ(prepare(file).error(), message) << file;
  EXPECT_TRUE(runs().empty());
}

TEST_F(VideoPrepTest, ASecondRequestIsACacheHitUntilTheFileChanges) {
  const fs::path file = video("h264.mkv", "clip.mkv");
  auto first = prepare(file);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = prepare(file);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, first->path);
  EXPECT_TRUE(second->remuxed);
  EXPECT_EQ(second->message, "命中转换缓存");
  EXPECT_EQ(runs().size(), 1u) << "no tool for a cache hit";

  // An empty file under the cache name is no hit.
  write_file(first->path, "");
  EXPECT_EQ(prepare(file)->message, "已无损重封装为 MP4（未重新编码）");

  // Only the modification time changes, not the bytes. Ten seconds is far enough to show even
  // where file times are coarse.
  fs::last_write_time(file, fs::last_write_time(file) + 10s);
  auto touched = prepare(file);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(touched->path, first->path) << "another modification time is another id";
  // Three runs in all: the first conversion, the one after the emptied entry and the one after the
  // new time.
  EXPECT_EQ(runs().size(), 3u);
}

TEST_F(VideoPrepTest, MissingToolsAndFailingRuns) {
  const fs::path vp8 = video("vp8.mkv", "vp8.mkv");
  // Without ffprobe the codec is unknown: remux first, then the transcode.
  s.env.vars.set("PATH", s.stubs.string());
  auto unknown = prepare(vp8);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  // With the codec unknown, the message leaves out the sentence naming the original one.
  EXPECT_EQ(unknown->message, "已转码为 H.264 MP4");
  EXPECT_EQ(runs().size(), 2u);

  const fs::path clip = video("h264.mkv", "clip.mkv");
  // With the wrapper gone and PATH still limited to the stubs folder, no ffmpeg is left to find.
  fs::remove(s.program / "ffmpeg");
  EXPECT_EQ(prepare(clip).error(),
            "未找到 ffmpeg：导入 .ts / .mkv 等录像需要视频组件。可选择自动安装，或把 ffmpeg.exe 放到程序目录");

  // A tool that fails without a word: the detail is its exit code.
  write_script(s.program / "ffmpeg", "exit 7\n");
  EXPECT_EQ(prepare(clip).error(), "视频转码失败：ffmpeg 返回失败（7）");

  // The real ffmpeg on a file that is no video: its own last lines.
  s.env.vars.set("PATH", s.stubs.string() + ":/usr/bin");
  logging_ffmpeg();
  write_file(s.root.path / "videos" / "bad.mkv", "this is no matroska file at all");
  auto bad = prepare(s.root.path / "videos" / "bad.mkv");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix. The rest is ffmpeg's own wording, so only the file
  // name and the absence of line breaks are checked.
  EXPECT_EQ(bad.error().rfind("视频转码失败：", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("bad.mkv"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find('\n'), std::string::npos);
  // The one remaining entry is the vp8 conversion from the start of the test. The + 1 skips the
  // separator after the cache path, leaving the bare file name.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{unknown->path.substr(cache().string().size() + 1)}))
      << "failed runs leave nothing in the cache";
}

TEST_F(VideoPrepTest, AKilledConversionIsNeverACacheHit) {
  const fs::path clip = video("h264.mkv", "clip.mkv");
  const std::string id = host::video_cache_id(clip).value();
  // Writes part of the output, then dies.
  write_script(s.program / "ffmpeg", "for last; do :; done\necho \"$last\" >> '" + log_file().string() +
                                         "'\nprintf 'partial' > \"$last\"\nkill -9 $$\n");
  auto killed = prepare(clip);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "视频转码失败：ffmpeg 返回失败（未知）");
  auto outputs = runs();
  // Both the remux and the transcode after it ran and died, each logging its output path.
  ASSERT_EQ(outputs.size(), 2u);
  for (const auto& out : outputs) {
    EXPECT_EQ(fs::path(out).parent_path(), cache()) << "written inside the cache folder";
    EXPECT_NE(fs::path(out).filename(), id + ".mp4") << "never under the cache name itself";
  }
  // The stub cannot tidy up after a SIGKILL, so the partial outputs must have been removed by
  // prepare_video.
  EXPECT_TRUE(cache_files().empty());

  fs::remove(log_file());
  logging_ffmpeg();
  auto retried = prepare(clip);
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(retried->message, "已无损重封装为 MP4（未重新编码）");
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(VideoPrepTest, NamesThatLookLikeOptionsOrProtocolsStayFileNames) {
  const fs::path folder = s.root.path / "videos";
  video("h264.mkv", "-i.mkv");
  video("h264.mkv", "file:clip.mkv");  // and no "clip.mkv" beside it
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. It is restored before the first ASSERT,
  // because a failing ASSERT leaves the test at once and would skip the restore.
  fs::current_path(folder);
  auto dash = prepare_video("-i.mkv", setup());
  auto proto = prepare_video("file:clip.mkv", setup());
  fs::current_path(before);
  ASSERT_TRUE(dash.ok()) << dash.error();
  ASSERT_TRUE(proto.ok()) << proto.error();
  auto tried = runs();
  ASSERT_EQ(tried.size(), 2u);
  // Without the leading ./ ffmpeg would read -i.mkv as an option, and file:clip.mkv as its file
  // protocol with the name clip.mkv.
  EXPECT_NE(tried[0].find("[-i][./-i.mkv]"), std::string::npos) << tried[0];
  EXPECT_NE(tried[1].find("[-i][./file:clip.mkv]"), std::string::npos) << tried[1];
}

TEST_F(VideoPrepTest, TheCacheKeepsTheTwelveNewestEntries) {
  fs::create_directories(cache());
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%016x.mp4", i);
    write_file(cache() / name, "old");
    // Entry 0 is 100 hours old and entry 11 is 89 hours old, so name order and age order agree and
    // entry 0 is the one to go when a thirteenth arrives.
    fs::last_write_time(cache() / name, now - std::chrono::hours(100 - i));
  }
  auto prepared = prepare(video("h264.mkv", "clip.mkv"));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  auto files = cache_files();
  EXPECT_EQ(files.size(), 12u);
  EXPECT_EQ(std::count(files.begin(), files.end(), "0000000000000000.mp4"), 0) << "the oldest goes";
  EXPECT_EQ(std::count(files.begin(), files.end(), "0000000000000001.mp4"), 1);
  EXPECT_TRUE(fs::exists(prepared->path));

  // A cache hit prunes nothing.
  write_file(cache() / "extra", "x");
  EXPECT_EQ(prepare(s.root.path / "videos" / "clip.mkv")->message, "命中转换缓存");
  EXPECT_EQ(cache_files().size(), 13u);
}

TEST_F(VideoPrepTest, OneConversionAtATimePerVideo) {
  const fs::path clip = video("h264.mkv", "clip.mkv");
  const fs::path go = s.root.path / "go";
  // The first run waits (bounded) for the test's signal.
  logging_ffmpeg("i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
  auto first = std::async(std::launch::async, [&] { return prepare(clip); });
  ASSERT_TRUE(test::wait_for_file(log_file()));
  auto second = std::async(std::launch::async, [&] { return prepare(clip); });
  // Give the second request the chance to find the conversion running; it
  // must then wait for it instead of converting the same file again.
  std::this_thread::sleep_for(300ms);
  write_file(go, "");
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a->message, "已无损重封装为 MP4（未重新编码）");
  EXPECT_EQ(b->message, "命中转换缓存");
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(VideoPrepTest, ThroughTheDispatcher) {
  TaskPool pool(2);
  Dispatcher dispatcher(pool);
  register_commands(dispatcher, std::make_shared<CommandContext>(CommandContext{s.env, IdentitySources{}}));
  // The reply writes into a promise local to this lambda. get() therefore blocks even after a
  // failed wait_for, so the lambda does not return while the answer is outstanding.
  auto call = [&](const json::Value& args) {
    std::promise<CallOutcome> answer;
    Invocation inv{"qx_prepare_video", args, nullptr, nullptr,
                   Reply([&](CallOutcome o) { answer.set_value(std::move(o)); })};
    EXPECT_TRUE(dispatcher.invoke(inv));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  };
  json::Value args = json::Value::object();
  args.set("path", json::Value::from_string(video("hevc.ts", "hevc.ts").string()));
  auto prepared = call(args);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_TRUE(prepared->find("remuxed")->boolean);
  EXPECT_EQ(prepared->find("message")->text, "原编码 hevc WebView2 无法解码，已转码为 H.264 MP4");
  EXPECT_EQ(fs::path(prepared->find("path")->text).parent_path(), cache());

  // The file does not exist and its format is unsupported too. The answer names the missing file,
  // so existence is checked before the extension.
  args.set("path", json::Value::from_string((s.root.path / "a.mxf").string()));
  EXPECT_EQ(call(args).error(), "文件不存在：" + (s.root.path / "a.mxf").string());
  // A value of the wrong type must give an error naming the field, not a crash or a path made from
  // the number.
  args.set("path", json::Value::from_int(3));
  EXPECT_NE(call(args).error().find("`path`"), std::string::npos);
}

}  // namespace
}  // namespace qx::desktop
