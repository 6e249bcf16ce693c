// The recording sink on real files: the base64 decoder, folder comparison,
// exclusive creation, the root and the started files, appends and finishes,
// and the commands through the dispatcher.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "desktop/bodies/recording.h"
#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::StubEnv;
using test::write_file;

// Six bits are gathered per character and a byte is given out whenever eight are there. "TWE="
// brings 18 bits, so two bytes come out and the last 2 bits are dropped; "T" alone brings 6 bits
// and yields nothing, without an error.
TEST(RecordingBase64Test, DecodesTheProgramsOwnWay) {
  // The expected value that starts with \x00 needs its explicit length of 4, because a string
  // built from the bare literal would end at that first byte and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TW=Fu", "Man"},               // padding in the middle is skipped
      {"TW\nFu\r\n", "Man"},          // so are line breaks
      {"T", ""},                      // fewer than 8 bits left over are dropped
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [chunk, bytes] : cases) {
    auto decoded = decode_base64_chunk(chunk);
    ASSERT_TRUE(decoded.ok()) << chunk;
    EXPECT_EQ(decoded.value(), bytes) << chunk;
  }
  // Apart from "=" and line breaks, a character outside the standard alphabet refuses the whole
  // chunk: space, tab, the "-" and "_" of the URL alphabet, and non-ASCII bytes. In "TWFu\t" the
  // bad character follows a complete group, and the bytes already decoded are still not handed
  // out.
  for (const char* bad : {"TW Fu", "TW-u", "TW_u", "TWFu\t", "é"}) {
    auto decoded = decode_base64_chunk(bad);
    ASSERT_FALSE(decoded.ok()) << bad;
    EXPECT_EQ(decoded.error(), "录制数据解码失败：不是合法的 base64");
  }
}

TEST(RecordingFolderTest, ComparesComponentByComponent) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  // Empty and "." components drop out and a backslash separates like a slash, but ".." is not
  // resolved: "/r/rec/../rec" differs from "/r/rec" although both lead to one folder. Letter case
  // counts, and a relative path never equals an absolute one.
  const Case cases[] = {
      {"/r/rec", "/r/rec", true},       {"/r/rec/", "/r/rec", true},
      {"/r/./rec", "/r/rec", true},     {"/r\\rec", "/r/rec", true},
      {"/r//rec", "/r/rec", true},      {"/r/Rec", "/r/rec", false},
      {"/r/rec/..", "/r", false},       {"/r/rec/../rec", "/r/rec", false},
      {"r/rec", "/r/rec", false},       {"/r/rec/sub", "/r/rec", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// Each test gets a new environment and a new sink, so no root or started file carries over from
// one test to the next.
class RecordingTest : public ::testing::Test {
 protected:
  fs::path recordings() const { return stub.data_dir() / "recordings"; }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. On
  // failure the caller gets an empty path, which the sink refuses in later appends.
  std::string start(const std::string& name, std::optional<std::string> dir = std::nullopt) {
    auto path = sink.start(stub.env, name, dir);
    EXPECT_TRUE(path.ok()) << name << ": " << path.error();
    return path.ok() ? path.value() : std::string();
  }
  StubEnv stub;
  RecordingSink sink;
};

TEST_F(RecordingTest, StartChoosesTheFolderAndAFreshFile) {
  EXPECT_EQ(sink.start(stub.env, "a.webm", "recordings").error(), "录制目录必须是绝对路径");
  // The order of these starts matters: start creates the file itself, so each call finds the names
  // taken by the ones before it and moves on from "a" to "a-1" and "a-2".
  EXPECT_EQ(start("a.webm", "   "), (recordings() / "a.webm").string()) << "blank: the default folder";
  EXPECT_EQ(start("a.webm"), (recordings() / "a-1.webm").string()) << "a clash gets a number";
  EXPECT_EQ(start("a.webm"), (recordings() / "a-2.webm").string());
  // The colon and the slash each become "_", so a slash in the name cannot place the file in
  // another folder.
  EXPECT_EQ(start("比赛:1/2.mp4"), (recordings() / "比赛_1_2.mp4").string());
  const fs::path chosen = stub.root.path / "chosen" / "deep";
  // Name and folder are both trimmed. The extension is compared without regard to case but kept as
  // written.
  EXPECT_EQ(start(" x.WEBM ", "  " + chosen.string() + "  "), (chosen / "x.WEBM").string());
  EXPECT_TRUE(fs::is_directory(chosen)) << "created with its parents";

  // Only the recorder's extensions; a name of dots would become export.txt.
  for (const char* name : {"....", "a.txt", "a.webm.exe", ".webm", "a.mkv"}) {
    // The last extension decides, so "a.webm.exe" is refused, and so is ".webm", which has no stem
    // before it.
    EXPECT_EQ(sink.start(stub.env, name, std::nullopt).error(), "录制文件只能是 .mp4 或 .webm 格式") << name;
  }
  // The extension is valid here, so the control character alone causes the refusal, and it has its
  // own message.
  EXPECT_EQ(sink.start(stub.env, "a\nb.webm", std::nullopt).error(), "文件名不能包含控制字符");
}

TEST_F(RecordingTest, AnExistingFileOrLinkIsNeverTruncated) {
  write_file(recordings() / "keep.webm", "earlier recording");
  test::TempFolder outside;
  write_file(outside.path / "victim", "victim");
  // The link's target exists, so opening this name for writing in the ordinary way would reach the
  // file outside the recordings folder.
  fs::create_symlink(outside.path / "victim", recordings() / "link.webm");
  EXPECT_EQ(start("keep.webm"), (recordings() / "keep-1.webm").string());
  EXPECT_EQ(read_text(recordings() / "keep.webm"), "earlier recording");
  // A link counts as a taken name like a regular file does, so the recording lands in
  // "link-1.webm" and "QUJD" is written there as "ABC".
  const std::string linked = start("link.webm");
  EXPECT_EQ(linked, (recordings() / "link-1.webm").string());
  ASSERT_TRUE(sink.append(linked, "QUJD").ok());
  EXPECT_EQ(read_text(outside.path / "victim"), "victim");
  EXPECT_EQ(read_text(linked), "ABC");
}

TEST_F(RecordingTest, AppendAndFinishOnlyForStartedFilesInTheRoot) {
  const std::string refused = "录制路径不在录制目录内，已拒绝写入";
  fs::create_directories(recordings());
  write_file(recordings() / "before.webm", "");
  // The file exists and lies in the default folder, yet that is not enough: a path becomes
  // writable through start.
  EXPECT_EQ(sink.append((recordings() / "before.webm").string(), "QQ==").error(), refused)
      << "nothing was started yet";

  const std::string path = start("r.webm");
  // "SGVs" decodes to "Hel" and "bG8=" to "lo", so finish has 3 + 2 = 5 bytes to report.
  ASSERT_TRUE(sink.append(path, "SGVs").ok());
  ASSERT_TRUE(sink.append(path, "bG8=\n").ok());
  EXPECT_EQ(read_text(path), "Hello");
  auto finished = sink.finish(path);
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->path, path);
  EXPECT_EQ(finished->bytes, 5u);
  ASSERT_TRUE(sink.append(path, "IQ==").ok()) << "the root outlives a finish";

  fs::create_directories(recordings() / "sub");
  write_file(recordings() / "sub" / "r.webm", "");
  write_file(recordings() / "other.webm", "");
  // Resolved, this path is the started r.webm itself. It is refused all the same, because ".."
  // stays a component when folders are compared.
  const std::string climbing = (recordings() / "sub" / ".." / "r.webm").string();
  for (const std::string& p : {(recordings() / "sub" / "r.webm").string(), climbing,
                               (recordings() / "other.webm").string(), std::string("r.webm"), std::string("/"),
                               std::string("")}) {
    EXPECT_EQ(sink.append(p, "QQ==").error(), refused) << p;
    EXPECT_EQ(sink.finish(p).error(), refused) << p;
  }
  // Both files were created empty, so empty contents show that the refused appends wrote nothing.
  EXPECT_EQ(read_text(recordings() / "sub" / "r.webm"), "");
  EXPECT_EQ(read_text(recordings() / "other.webm"), "");

  // The same file written with "." components is the same file.
  EXPECT_TRUE(sink.append((recordings() / "." / "r.webm").string(), "IQ==").ok());

  // Two appends of "IQ==" have added one "!" each by now, the second through the "." spelling,
  // which is why "Hello!!" is expected below.
  EXPECT_EQ(sink.append(path, "not base64!").error(), "录制数据解码失败：不是合法的 base64");
  EXPECT_EQ(read_text(path), "Hello!!") << "a refused chunk writes nothing";

  // A start elsewhere moves the root: older paths fail the check.
  const std::string moved = start("m.webm", (stub.root.path / "elsewhere").string());
  // The file is still there and was started by this sink, but a new root replaces the old one
  // instead of joining it.
  EXPECT_EQ(sink.append(path, "QQ==").error(), refused);
  EXPECT_TRUE(sink.append(moved, "QQ==").ok());
}

TEST_F(RecordingTest, FileFailuresAreReported) {
  const std::string path = start("gone.mp4");
  fs::remove(path);
  auto finished = sink.finish(path);
  ASSERT_FALSE(finished.ok());
  // rfind with position 0 yields 0 exactly when the message starts with this text; the rest of the
  // message is left open.
  EXPECT_EQ(finished.error().rfind("录制文件不存在：", 0), 0u) << finished.error();
  auto appended = sink.append(path, "QQ==");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().rfind("打开录制文件失败：", 0), 0u) << "append never creates the file";
  EXPECT_FALSE(fs::exists(path));

  // Swapped for a link after the start: refused, the link's target untouched.
  const std::string swapped = start("swapped.mp4");
  test::TempFolder outside;
  write_file(outside.path / "victim", "victim");
  fs::remove(swapped);
  fs::create_symlink(outside.path / "victim", swapped);
  // The path is still a started one, so it passes the root check and it is the opening that fails
  // on the link.
  EXPECT_EQ(sink.append(swapped, "QQ==").error().rfind("打开录制文件失败：", 0), 0u);
  EXPECT_EQ(read_text(outside.path / "victim"), "victim");

  fs::remove_all(recordings());
  // A regular file at the folder's path makes creating the folder fail.
  write_file(recordings(), "a file where the folder should be");
  EXPECT_EQ(sink.start(stub.env, "a.webm", std::nullopt).error().rfind("创建录制目录失败（" + recordings().string() + "）：", 0),
            0u);
}

// A full disk in the middle of a chunk: nothing of that chunk stays, the
// chunks before it do.
TEST_F(RecordingTest, AFailedAppendLeavesNothingOfItsChunk) {
  const std::string path = start("full.webm");
  ASSERT_TRUE(sink.append(path, "SGVs").ok());
  {
    // The limit holds for the whole process, so the block ends it before the next append has to
    // succeed.
    test::FileSizeLimit full_disk(4096);
    // Each "A" stands for six zero bits, so 8192 of them give 8192 * 6 / 8 = 6144 bytes. With 3
    // bytes in the file, at most 4093 more fit under the limit, so the chunk cannot be written
    // whole.
    const std::string big(8192, 'A');  // 6 KiB once decoded
    auto appended = sink.append(path, big);
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error(), std::string("写入录制数据失败：") + std::strerror(EFBIG));
  }
  EXPECT_EQ(read_text(path), "Hel");
  // This chunk must land directly after "Hel": leftover bytes or a wrong file position would show
  // in the text read next.
  ASSERT_TRUE(sink.append(path, "bG8=").ok());
  EXPECT_EQ(read_text(path), "Hello");
}

TEST_F(RecordingTest, CommandsThroughTheDispatcher) {
  TaskPool pool(2);
  Dispatcher dispatcher(pool);
  register_commands(dispatcher, std::make_shared<CommandContext>(CommandContext{stub.env, IdentitySources{}}));
  // The outcome is read as soon as invoke returns, so the reply must have run by then. A command
  // that does not reply leaves the "no answer" error in place.
  auto call = [&](const std::string& name, const json::Value& args) {
    CallOutcome out = Error{"no answer"};
    Invocation inv{name, args, nullptr, nullptr, Reply([&](CallOutcome o) { out = std::move(o); })};
    EXPECT_TRUE(dispatcher.invoke(inv));
    return out;
  };
  auto args = [](std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value v = json::Value::object();
    for (const auto& [k, value] : members) v.set(k, value);
    return v;
  };
  auto text = [](const std::string& t) { return json::Value::from_string(t); };

  EXPECT_EQ(call("qx_default_record_dir", json::Value::object())->text, recordings().string());
  EXPECT_TRUE(fs::is_directory(recordings()));
  // A null dir counts as no folder given and selects the default one.
  auto started = call("qx_record_start", args({{"name", text("c.webm")}, {"dir", json::Value::null_value()}}));
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string path = started->text;
  EXPECT_EQ(path, (recordings() / "c.webm").string());
  // "AAECAw==" decodes to the four bytes 0, 1, 2 and 3, which is the count finish reports below. A
  // successful append answers null.
  EXPECT_TRUE(call("qx_record_append", args({{"path", text(path)}, {"chunk", text("AAECAw==")}}))->is_null());
  auto finished = call("qx_record_finish", args({{"path", text(path)}}));
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->find("bytes")->whole, 4);
  EXPECT_EQ(finished->find("path")->text, path);
  EXPECT_EQ(call("qx_record_start", args({{"name", text("c.webm")}, {"dir", text("rel")}})).error(),
            "录制目录必须是绝对路径");
  // The missing argument must be named in backticks; the rest of the message is not pinned.
  EXPECT_NE(call("qx_record_append", args({{"path", text(path)}})).error().find("`chunk`"), std::string::npos);
}

}  // namespace
}  // namespace qx::desktop
