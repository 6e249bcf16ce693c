// The openers with stub xdg-open and terminal programs on PATH that record
// their arguments (one per line) and their working folder.
#include <gtest/gtest.h>

#include "desktop/bodies/openers.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::StubEnv;
using test::wait_for_file;
using test::write_script;

// A stub that writes its working folder and then each argument on a line of
// its own into `record`, the file appearing whole (renamed into place).
void recording_stub(const fs::path& program, const fs::path& record) {
  // Quoting "$@" keeps an argument with spaces on one line. The record path stands in single
  // quotes in the script, so it must not contain one itself.
  write_script(program, "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record.string() +
                            ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n");
}

// A newline ends a line here instead of separating two: "a\n\nb\n" gives "a", "" and "b", with no
// empty line after the last newline, and empty text gives no lines. The empty arguments of a stub
// therefore still count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Without a final newline nl is npos and the count becomes huge; substr cuts it to what is
    // left of the text.
    out.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

TEST(OpenUrlTest, TrimmedAddressReachesTheBrowserAsOneArgument) {
  // The space and the quotes in the second address would be split or eaten if a shell read it
  // unquoted.
  const std::pair<std::string, std::string> cases[] = {
      {"  https://kelmora.example/docs  \n", "https://kelmora.example/docs"},
      {"http://host/a b\"c'd", "http://host/a b\"c'd"},
  };
  for (const auto& [url, expected] : cases) {
    StubEnv s;
    const fs::path record = s.root.path / "xdg.txt";
    recording_stub(s.stubs / "xdg-open", record);
    auto r = qx_open_url(s.env, url);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(wait_for_file(record));
    auto lines = lines_of(read_text(record));
    // One line for the working folder and one for the address; an address split at its space would
    // give three.
    ASSERT_EQ(lines.size(), 2u) << read_text(record);
    EXPECT_EQ(lines[1], expected);
  }
  EXPECT_TRUE(test::zombie_children().empty()) << "the opener left a zombie";
}

TEST(OpenUrlTest, OtherSchemesStartNothing) {
  StubEnv s;
  const fs::path record = s.root.path / "xdg.txt";
  recording_stub(s.stubs / "xdg-open", record);
  for (const char* url : {"HTTPS://kelmora.example/", "file:///etc/passwd", "javascript:alert(1)",
                          "ftp://host/", "", "  ", "-https://x", "mailto:a@b"}) {
    auto r = qx_open_url(s.env, url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "只能打开以 http:// 或 https:// 开头的链接");
  }
  EXPECT_FALSE(fs::exists(record));
}

TEST(OpenUrlTest, MissingOpenerRejects) {
  StubEnv s;
  // PATH shrinks to the stub folder, where this test puts no xdg-open, so one installed on the
  // machine cannot be found.
  s.env.vars.set("PATH", s.stubs.string());
  auto r = qx_open_url(s.env, "https://kelmora.example/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("打开浏览器失败：", 0), 0u) << r.error();
}

TEST(OpenLogsDirTest, CreatesTheFolderAndOpensIt) {
  StubEnv s;
  const fs::path record = s.root.path / "xdg.txt";
  recording_stub(s.stubs / "xdg-open", record);
  auto r = qx_open_logs_dir(s.env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (s.data_dir() / "logs").string());
  EXPECT_TRUE(fs::is_directory(s.data_dir() / "logs"));
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(lines_of(read_text(record)).at(1), (s.data_dir() / "logs").string());

  // A second environment is needed because the first one's stub folder already holds an xdg-open.
  StubEnv t;
  t.env.vars.set("PATH", t.stubs.string());
  auto missing = qx_open_logs_dir(t.env);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("打开日志目录失败：", 0), 0u) << missing.error();
}

TEST(CliTerminalTest, StartsTheTerminalInTheProgramFolder) {
  StubEnv s;
  const fs::path record = s.root.path / "terminal.txt";
  recording_stub(s.stubs / "x-terminal-emulator", record);
  // The terminal stub is already in place, so this refusal can only be about the absent tool, and
  // it must come before a terminal starts.
  auto absent = qx_open_cli_terminal(s.env);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "未找到命令行工具 qx-cli.exe：它应与 quorvex.exe 在同一目录（安装包会一起安装）");
  EXPECT_FALSE(fs::exists(record));

  write_script(s.program / "qx-cli", "echo tool\n");
  auto r = qx_open_cli_terminal(s.env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), s.program.string());
  ASSERT_TRUE(wait_for_file(record));
  auto lines = lines_of(read_text(record));
  // The folder plus four arguments: -e, sh, -c and the script, which has to arrive as a single
  // argument.
  ASSERT_EQ(lines.size(), 5u) << read_text(record);
  EXPECT_EQ(fs::path(lines[0]), s.program);
  EXPECT_EQ(lines[1], "-e");
  EXPECT_EQ(lines[2], "sh");
  EXPECT_EQ(lines[3], "-c");
  EXPECT_EQ(lines[4].rfind("./qx-cli;", 0), 0u) << lines[4];
  EXPECT_TRUE(test::zombie_children().empty());
}

TEST(CliTerminalTest, FailuresName) {
  StubEnv s;
  // With the tool present, the first failure below comes from the terminal and not from the check
  // for the tool.
  write_script(s.program / "qx-cli", "echo tool\n");
  s.env.vars.set("PATH", s.stubs.string());  // no terminal at all
  auto none = qx_open_cli_terminal(s.env);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("启动命令行窗口失败：", 0), 0u) << none.error();

  // An unset folder and an empty one give different errors. PATH still offers no terminal, so both
  // also show that the folder is checked before a terminal is started.
  s.env.exe_dir.reset();
  EXPECT_EQ(qx_open_cli_terminal(s.env).error().rfind("取程序路径失败：", 0), 0u);
  s.env.exe_dir = fs::path();
  EXPECT_EQ(qx_open_cli_terminal(s.env).error(), "取程序目录失败");
}

}  // namespace
}  // namespace qx::desktop
