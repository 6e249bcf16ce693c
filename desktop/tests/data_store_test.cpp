// The data folder, device configuration, logs and exported text files in a
// temporary LOCALAPPDATA.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "desktop/bodies/data_store.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::StubEnv;
using test::temporary_files;
using test::write_file;

TEST(DataDirTest, FallbackChainAndRefusals) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    std::string expected;  // below the temp root, or "" for the error
  };
  // Supplies only the temporary root. Each case builds its own DesktopEnv, so the LOCALAPPDATA of
  // this one cannot leak into the fallback chain.
  StubEnv s;
  const std::string r = s.root.path.string();
  // The two kinds of base are treated differently when they are relative: XDG_DATA_HOME is passed
  // over in favour of HOME, but a LOCALAPPDATA that is set to a relative or empty value is refused
  // at once, even with good fallbacks present.
  const Case cases[] = {
      {r + "/l", r + "/x", r + "/h", r + "/l/Kelmora/Quorvex"},
      {std::nullopt, r + "/x", r + "/h", r + "/x/Kelmora/Quorvex"},
      {std::nullopt, "relative/x", r + "/h", r + "/h/.local/share/Kelmora/Quorvex"},
      {std::nullopt, std::nullopt, r + "/h", r + "/h/.local/share/Kelmora/Quorvex"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      // A relative base would put the folder wherever the program started.
      {"", r + "/x", r + "/h", ""},
      {"rel", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    DesktopEnv env;
    env.log = [](std::string_view) {};
    if (c.local) env.vars.set("LOCALAPPDATA", *c.local);
    if (c.xdg) env.vars.set("XDG_DATA_HOME", *c.xdg);
    if (c.home) env.vars.set("HOME", *c.home);
    auto dir = data_dir(env);
    if (c.expected.empty()) {
      ASSERT_FALSE(dir.ok()) << dir.value();
      EXPECT_EQ(dir.error(), "无法获取本地应用数据目录（LOCALAPPDATA 未设置）");
      // Every command here hands on the folder error word for word. That includes qx_read_config,
      // which answers null for an unreadable file but must still fail when there is no folder to
      // look in.
      EXPECT_EQ(qx_app_dir(env).error(), dir.error());
      EXPECT_EQ(qx_write_config(env, "{}").error(), dir.error());
      EXPECT_EQ(qx_append_log(env, "a.jsonl", "x\n").error(), dir.error());
      EXPECT_EQ(qx_write_text(env, "a.txt", "x").error(), dir.error());
      EXPECT_EQ(qx_read_config(env).error(), dir.error());
    } else {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(dir.value(), fs::path(c.expected));
      EXPECT_TRUE(fs::is_directory(c.expected)) << "created on the call";
    }
  }
}

TEST(DataDirTest, CreationFailureNamesTheFolder) {
  StubEnv s;
  // A plain file in the place of the parent makes creating the folder below it fail. The message
  // names the full folder that was wanted, not the part that blocked it.
  write_file(s.local / "Kelmora", "a file where the folder should be");
  auto dir = qx_app_dir(s.env);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().rfind("创建数据目录失败（" + (s.local / "Kelmora" / "Quorvex").string() + "）：", 0), 0u)
      << dir.error();

  // A second environment is needed because the first can no longer create its data folder. Here
  // that folder exists and only the logs step fails, which has its own message.
  StubEnv t;
  write_file(t.data_dir() / "logs", "a file where the logs folder should be");
  auto log = qx_append_log(t.env, "a.jsonl", "x\n");
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().rfind("创建日志目录失败（" + (t.data_dir() / "logs").string() + "）：", 0), 0u);
}

TEST(FileNameTest, SanitizeKeepsEveryNameInsideItsFolder) {
  // Outer dots and spaces are dropped, and separators and reserved characters become underscores,
  // backslash included on every system. "../../etc/passwd" loses its leading dots and turns into
  // "_.._etc_passwd": the inner dots stay, but without a separator they are only part of a name.
  // When nothing is left, the name is export.txt.
  const std::pair<const char*, const char*> cases[] = {
      {"judge.jsonl", "judge.jsonl"},
      {"..\\plain.jsonl", "_plain.jsonl"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"", "export.txt"},
      {"   ", "export.txt"},
      {"...", "export.txt"},
      {"..", "export.txt"},
      {"  .hidden.txt.  ", "hidden.txt"},
      {"赛道 导出.csv", "赛道 导出.csv"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  // Control characters are refused, not replaced. The name with a zero byte passes its length, 7,
  // because construction from a plain literal would stop at that byte and test just "a".
  for (std::string bad : {std::string("a\nb.txt"), std::string("a\0b.txt", 7), std::string("tab\t.txt"),
                          std::string("del\x7f.txt")}) {
    auto r = safe_file_name(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "文件名不能包含控制字符");
  }
}

TEST(ConfigTest, LegacyFileMigratesOnceAndKeepsABackup) {
  StubEnv s;
  fs::create_directories(s.data_dir());
  // Only the old name exists at this point, which is what starts a migration.
  write_file(s.data_dir() / "quorvex.config.json", R"({"old":true})");
  auto first = qx_read_config(s.env);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), std::optional<std::string>(R"({"old":true})"));
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.device.json"), R"({"old":true})");
  EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.config.json"));
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.config.json.bak"), R"({"old":true})");
  EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.device.json.tmp"));
  // Exactly one line is logged, so the migration is reported once and no failure is reported
  // beside it.
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].rfind("已迁移旧配置：", 0), 0u) << s.log[0];

  // Marks the backup: a second migration would write the old settings over this text, so finding
  // it unchanged proves that none ran.
  write_file(s.data_dir() / "quorvex.config.json.bak", "changed backup");
  auto second = qx_read_config(s.env);
  EXPECT_EQ(second.value(), std::optional<std::string>(R"({"old":true})"));
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.config.json.bak"), "changed backup") << "no second migration";
}

TEST(ConfigTest, NewFileWinsAndTheOldOneIsLeftAlone) {
  StubEnv s;
  fs::create_directories(s.data_dir());
  write_file(s.data_dir() / "quorvex.config.json", "old");
  write_file(s.data_dir() / "quorvex.device.json", "new");
  // The presence of the new file decides. The old one is neither merged nor renamed to a backup.
  EXPECT_EQ(qx_read_config(s.env).value(), std::optional<std::string>("new"));
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.config.json"), "old");
  EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.config.json.bak"));
}

TEST(ConfigTest, FailedMigrationLeavesTheOldFile) {
  StubEnv s;
  fs::create_directories(s.data_dir());
  write_file(s.data_dir() / "quorvex.config.json", "old text");
  // The new name is taken by a non-empty folder: the new file cannot be put
  // in place.
  write_file(s.data_dir() / "quorvex.device.json" / "x", "");
  // A failed migration does not fail the read: the settings are still answered from the old file,
  // which has to stay under its own name for that.
  auto r = qx_read_config(s.env);
  EXPECT_EQ(r.value(), std::optional<std::string>("old text"));
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.config.json"), "old text");
  EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.config.json.bak"));
  EXPECT_TRUE(fs::is_directory(s.data_dir() / "quorvex.device.json"));
  EXPECT_EQ(temporary_files(s.data_dir()), std::vector<std::string>{});
  // Once the obstacle is gone, the next read migrates.
  fs::remove_all(s.data_dir() / "quorvex.device.json");
  // The failure is not remembered anywhere, so this read goes through the whole migration and now
  // leaves the backup.
  EXPECT_EQ(qx_read_config(s.env).value(), std::optional<std::string>("old text"));
  EXPECT_TRUE(fs::exists(s.data_dir() / "quorvex.config.json.bak"));
}

TEST(ConfigTest, TextIsStoredUnchangedAndUnreadableAnswersNull) {
  StubEnv s;
  // The text is opaque to the store: broken JSON and a CRLF line end come back byte for byte, and
  // an empty file gives an empty string, not null.
  for (std::string text : {std::string("not json {"), std::string(""), std::string("{\"名\":\"值\"}\r\n")}) {
    ASSERT_TRUE(qx_write_config(s.env, text).ok());
    EXPECT_EQ(qx_read_config(s.env).value(), std::optional<std::string>(text));
    EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.device.json.tmp"));
  }
  // The byte 0xff cannot occur in UTF-8. Such a file gives a successful null answer, and the
  // reason goes to the log only.
  write_file(s.data_dir() / "quorvex.device.json", "\xff\xfe not utf-8");
  EXPECT_EQ(qx_read_config(s.env).value(), std::nullopt);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back().rfind("读取配置失败（" + (s.data_dir() / "quorvex.device.json").string() + "）：", 0), 0u);
}

TEST(ConfigTest, WriteFailuresKeepThePreviousFile) {
  StubEnv s;
  ASSERT_TRUE(qx_write_config(s.env, "before").ok());
  {
    // Caps file size at 4096 bytes, so the 8192-byte write below fails with EFBIG as it would on a
    // full disk. The braces end the cap before the rest of the test writes files.
    test::FileSizeLimit full_disk(4096);
    auto tmp_fail = qx_write_config(s.env, std::string(8192, 'x'));
    ASSERT_FALSE(tmp_fail.ok());
    EXPECT_EQ(tmp_fail.error(), std::string("写入临时配置失败：") + std::strerror(EFBIG));
  }
  // The new text goes to a temporary file first, so a failed write never touches the bytes already
  // saved.
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.device.json"), "before");
  EXPECT_EQ(temporary_files(s.data_dir()), std::vector<std::string>{}) << "a failed write leaves no temporary file";

  // The target is a non-empty folder: the rename fails.
  fs::remove(s.data_dir() / "quorvex.device.json");
  // This time the temporary file can be written, and only the last step fails, because a file
  // cannot be renamed over a folder. The message differs from the one for a failed write, and the
  // cleanup must happen on this path too.
  write_file(s.data_dir() / "quorvex.device.json" / "x", "");
  auto rename_fail = qx_write_config(s.env, "after");
  ASSERT_FALSE(rename_fail.ok());
  EXPECT_EQ(rename_fail.error().rfind("保存配置失败：", 0), 0u);
  EXPECT_FALSE(fs::exists(s.data_dir() / "quorvex.device.json.tmp")) << "the temporary file is removed";
  EXPECT_EQ(temporary_files(s.data_dir()), std::vector<std::string>{});
}

// Two programs writing the configuration at once: each writes a temporary file
// of its own and never touches the other's.
TEST(ConfigTest, AnotherWritersTemporaryFileIsLeftAlone) {
  StubEnv s;
  fs::create_directories(s.data_dir());
  // One plain name and one with numbers in it, as another writer might leave behind. The write
  // must neither reuse these files nor sweep them away when it cleans up its own.
  for (const char* name : {"quorvex.device.json.tmp", "quorvex.device.json.1-00000000.tmp"}) {
    write_file(s.data_dir() / name, "half written by another program");
  }
  ASSERT_TRUE(qx_write_config(s.env, "mine").ok());
  EXPECT_EQ(read_text(s.data_dir() / "quorvex.device.json"), "mine");
  // Exactly the two foreign files remain, so the writer's own temporary file is gone after
  // success. The numbered name comes first because '1' sorts before 't'.
  EXPECT_EQ(temporary_files(s.data_dir()),
            (std::vector<std::string>{"quorvex.device.json.1-00000000.tmp", "quorvex.device.json.tmp"}));
  for (const std::string& name : temporary_files(s.data_dir())) {
    EXPECT_EQ(read_text(s.data_dir() / name), "half written by another program");
  }
}

TEST(LogTest, AppendsInOrderUnderTheSanitizedName) {
  StubEnv s;
  auto a = qx_append_log(s.env, "..\\judge.jsonl", "a\n");
  ASSERT_TRUE(a.ok()) << a.error();
  // The returned path shows the name really used: "..\judge.jsonl" loses its dots and its
  // backslash becomes an underscore.
  EXPECT_EQ(a.value(), (s.data_dir() / "logs" / "_judge.jsonl").string());
  ASSERT_TRUE(qx_append_log(s.env, "..\\judge.jsonl", "b\n").ok());
  // Appending nothing succeeds and leaves the file as it was. Line ends come from the caller; the
  // log adds none.
  ASSERT_TRUE(qx_append_log(s.env, "..\\judge.jsonl", "").ok());
  EXPECT_EQ(read_text(s.data_dir() / "logs" / "_judge.jsonl"), "a\nb\n");
}

TEST(LogTest, RefusesControlCharactersAndLinks) {
  StubEnv s;
  auto bad = qx_append_log(s.env, "a\n.jsonl", "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "文件名不能包含控制字符");

  // A link planted in the logs folder is not followed out of it.
  fs::create_directories(s.data_dir() / "logs");
  write_file(s.root.path / "outside.txt", "untouched");
  // The link sits at the final name itself, where opening must fail instead of following it. The
  // target holds known text, so a write through the link would show.
  fs::create_symlink(s.root.path / "outside.txt", s.data_dir() / "logs" / "judge.jsonl");
  auto link = qx_append_log(s.env, "judge.jsonl", "x\n");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().rfind("打开判定日志失败（" + (s.data_dir() / "logs" / "judge.jsonl").string() + "）：", 0),
            0u);
  EXPECT_EQ(read_text(s.root.path / "outside.txt"), "untouched");
}

TEST(WriteTextTest, WritesInsideTheDataFolder) {
  StubEnv s;
  auto empty_name = qx_write_text(s.env, "", "hello");
  ASSERT_TRUE(empty_name.ok());
  // The answer is a message for the user that includes the full path, so the fallback name is
  // visible when none was given.
  EXPECT_EQ(empty_name.value(), "已导出到 " + (s.data_dir() / "export.txt").string());
  EXPECT_EQ(read_text(s.data_dir() / "export.txt"), "hello");
  ASSERT_TRUE(qx_write_text(s.env, "export.txt", "hi").ok());
  EXPECT_EQ(read_text(s.data_dir() / "export.txt"), "hi") << "the whole content is replaced";

  // Followed literally, this name would climb from the data folder two levels up to s.local, which
  // is why that folder is checked for escape.csv below.
  ASSERT_TRUE(qx_write_text(s.env, "../../escape.csv", "x").ok());
  EXPECT_TRUE(fs::exists(s.data_dir() / "_.._escape.csv"));
  EXPECT_FALSE(fs::exists(s.local / "escape.csv"));

  EXPECT_EQ(qx_write_text(s.env, std::string("a\0b", 3), "x").error(), "文件名不能包含控制字符");

  // A folder already holds the name, so the file cannot be put in place and the call must report
  // it.
  fs::create_directories(s.data_dir() / "taken.txt");
  auto fail = qx_write_text(s.env, "taken.txt", "x");
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.error().rfind("写入文件失败：", 0), 0u);
}

// A full disk while exporting: the old export stays whole.
TEST(WriteTextTest, AFailedExportKeepsThePreviousOne) {
  StubEnv s;
  ASSERT_TRUE(qx_write_text(s.env, "laps.csv", "old export").ok());
  {
    test::FileSizeLimit full_disk(4096);
    // At 8192 bytes the export is twice the cap, so it fails part way. Writing straight into
    // laps.csv would already have destroyed the old content by then.
    auto fail = qx_write_text(s.env, "laps.csv", std::string(8192, 'x'));
    ASSERT_FALSE(fail.ok());
    EXPECT_EQ(fail.error(), std::string("写入文件失败：") + std::strerror(EFBIG));
  }
  EXPECT_EQ(read_text(s.data_dir() / "laps.csv"), "old export");
  EXPECT_EQ(temporary_files(s.data_dir()), std::vector<std::string>{});
}

// The data folder and what the program creates in it are this user's only;
// the folder above, which the program did not make, keeps its mode.
TEST(DataDirTest, CreatedFoldersArePrivate) {
  StubEnv s;
  // Sets a known mode first, so the check after the append can tell that the folder was left
  // alone, whatever mode it was created with.
  fs::permissions(s.local, fs::perms(0755));
  // One append creates all three levels below s.local, so a single call covers every folder
  // checked in the loop.
  ASSERT_TRUE(qx_append_log(s.env, "a.jsonl", "x\n").ok());
  EXPECT_EQ(fs::status(s.local).permissions(), fs::perms(0755));
  for (const fs::path& dir : {s.local / "Kelmora", s.data_dir(), s.data_dir() / "logs"}) {
    // 0700 gives access to the owner alone. The intermediate folder is held to it as well, since
    // the program created that one too.
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700)) << dir;
  }
}

}  // namespace
}  // namespace qx::desktop
