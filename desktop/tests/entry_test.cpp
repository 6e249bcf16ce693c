// The quorvex entry: the cli pass-through on a copy of the program with a
// stub qx-cli beside it, the same output and status as the real qx-cli when
// this build has it, and the start-up failure without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::TempFolder;
using test::write_script;

// The build supplies this path as a macro. Its folder is also where the last pass-through test
// looks for the real qx-cli.
const fs::path kQuorvex = QX_QUORVEX_BIN;

// A copy of quorvex in a folder of its own (the program finds qx-cli beside
// its own file, links resolved).
struct Installed {
  TempFolder dir;
  fs::path program;
  Installed() {
    program = dir.path / "quorvex";
    // This must be a real copy: the program resolves links to find its own folder, so a symbolic
    // link would lead it back to the build folder and past the stub.
    fs::copy_file(kQuorvex, program);
  }
};

// With neither display variable set, a run that wrongly starts the user interface ends with an
// error instead of opening a window and staying open.
std::vector<std::string> headless_env() {
  return test::environment_with({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
}

TEST(PassThroughTest, ArgumentsStreamsAndStatusAreTheTools) {
  Installed app;
  // The stub prints each argument in brackets on its own line, so split, joined or lost empty
  // arguments show up in the output. The form ${NAME-unset} prints "unset" only if the variable is
  // not set at all, which shows that the tool does not inherit it.
  write_script(app.dir.path / "qx-cli",
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
               "printf 'var=%s\\n' \"${WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS-unset}\"\n"
               "echo to-stderr >&2\nexit 7\n");
  auto r = run({app.program.string(), "cli", "list", "a b", "q\"uote", "", "--dir=x y"}, headless_env());
  ASSERT_TRUE(r.status) << "did not end";
  EXPECT_EQ(*r.status, 7);
  EXPECT_EQ(r.out, "[list]\n[a b]\n[q\"uote]\n[]\n[--dir=x y]\nvar=unset\n");
  EXPECT_EQ(r.err, "to-stderr\n");

  auto bare = run({app.program.string(), "cli"}, headless_env());
  EXPECT_EQ(bare.status, std::optional<int>(7));
  EXPECT_EQ(bare.out, "var=unset\n") << "cli alone starts the tool without arguments";
  EXPECT_FALSE(fs::exists(app.dir.path / "local")) << "nothing else happens";
}

TEST(PassThroughTest, OnlyExactlyCliIsThePassThrough) {
  Installed app;
  write_script(app.dir.path / "qx-cli", "echo tool; exit 0\n");
  // Another case, a tool command without "cli", a longer word and no argument at all must each
  // lead to the user interface.
  for (std::vector<std::string> args : {std::vector<std::string>{"CLI", "list"}, {"list"}, {"cli2"}, {}}) {
    std::vector<std::string> argv{app.program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv, headless_env());
    ASSERT_TRUE(r.status);
    EXPECT_NE(*r.status, 0);
    EXPECT_EQ(r.out, "") << "the user interface starts, not the tool";
    // rfind with position 0 can only match at the start, so this is a "starts with" check.
    EXPECT_EQ(r.err.rfind("启动Quorvex失败", 0), 0u) << r.err;
  }
}

TEST(PassThroughTest, MissingOrUnstartableToolEndsWithStatusTwo) {
  Installed app;
  auto missing = run({app.program.string(), "cli", "list"}, headless_env());
  EXPECT_EQ(missing.status, std::optional<int>(2));
  EXPECT_EQ(missing.err,
            "未找到命令行工具 qx-cli.exe：它应与 quorvex.exe 在同一目录（安装包会一起安装）。\n"
            "排查：确认安装目录完整，或重新运行安装包修复。\n");

  // The script is valid but has no execute permission. The tool is thus found and fails to start,
  // which gives the same status 2 as a missing one but a different message.
  test::write_file(app.dir.path / "qx-cli", "#!/bin/sh\necho never\n");
  fs::permissions(app.dir.path / "qx-cli", fs::perms::owner_read | fs::perms::owner_write);
  auto unstartable = run({app.program.string(), "cli"}, headless_env());
  EXPECT_EQ(unstartable.status, std::optional<int>(2));
  EXPECT_EQ(unstartable.out, "");
  EXPECT_EQ(unstartable.err.rfind("启动 " + (app.dir.path / "qx-cli").string() + " 失败：", 0), 0u)
      << unstartable.err;
}

TEST(PassThroughTest, SameOutputAndStatusAsTheRealTool) {
  const fs::path tool = kQuorvex.parent_path() / "qx-cli";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "no qx-cli beside " << kQuorvex << " (the qx-cli target is not in this build yet)";
  }
  // Listing an empty folder keeps the output independent of any tracks stored on the machine.
  TempFolder tracks;
  const std::vector<std::vector<std::string>> commands = {
      {"--version"}, {"--help"}, {"list", "--dir", tracks.path.string()}, {"no-such-command"}, {}};
  for (const auto& args : commands) {
    // The two command lines differ only in the program and the extra "cli", so the empty command
    // compares the tool alone with "quorvex cli".
    std::vector<std::string> direct{tool.string()}, through{kQuorvex.string(), "cli"};
    direct.insert(direct.end(), args.begin(), args.end());
    through.insert(through.end(), args.begin(), args.end());
    auto a = run(direct, headless_env());
    auto b = run(through, headless_env());
    ASSERT_TRUE(a.status && b.status);
    EXPECT_EQ(*a.status, *b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
  }
}

TEST(StartUpTest, WithoutADisplayTheProgramEndsWithTheFatalMessage) {
  TempFolder local;
  // LOCALAPPDATA points to a temporary folder so that the run does not use the real user's data.
  auto env = test::environment_with({{"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"LOCALAPPDATA", local.path.string()}});
  auto r = run({kQuorvex.string()}, env);
  ASSERT_TRUE(r.status);
  EXPECT_NE(*r.status, 0);
  EXPECT_EQ(r.err.rfind("启动Quorvex失败：", 0), 0u) << r.err;
  // The first newline must be the last character. The check before it has already ruled out empty
  // output, for which size() - 1 would wrap round to npos and match.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

}  // namespace
}  // namespace qx::desktop
