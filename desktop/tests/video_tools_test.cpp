// The video tools on the desktop: lookup order, the tools folder, winget and
// installation. The real ffmpeg and ffprobe stand on the search path
// (/usr/bin); winget, which Linux lacks, is a stub script on the search path
// with the package manager switched on for the test.
#include <gtest/gtest.h>

#include <future>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/tests/test_support.h"
#include "desktop/bodies/video_tools.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::StubEnv;
using test::write_file;
using test::write_script;

// Checks how ffmpeg and ffprobe are found, which folder receives them and how missing ones are
// installed through winget. Tests arrange scripts and folders in a StubEnv, pass a copy of its
// settings from setup_of and examine the result. For an installation, winget_stub runs shell lines
// from leave_tool that create a package folder, and install_tools then copies the tools from there
// into the program folder. Changes to a StubEnv's settings must come before the setup_of call that
// should carry them.
constexpr const char* kPackage = "Gyan.FFmpeg";

// Works on a copy, so switching the package manager on for one call leaves the StubEnv itself
// unchanged.
DesktopEnv setup_of(const StubEnv& s, bool package_manager = false) {
  DesktopEnv env = s.env;
  env.package_manager = package_manager;
  return env;
}

// Only the stubs folder on the search path: no real tool is found there.
void stubs_only(StubEnv& s) { s.env.vars.set("PATH", s.stubs.string()); }

fs::path packages(const StubEnv& s) { return s.local / "Microsoft" / "WinGet" / "Packages"; }

// A winget stub: answers --version, logs its arguments, runs `install` (shell
// lines) and then prints and exits as told.
void winget_stub(const StubEnv& s, const std::string& install, const std::string& output = "", int status = 0) {
  write_script(s.stubs / "winget", "if [ \"$1\" = \"--version\" ]; then echo v1.9; exit 0; fi\n"
                                   "echo \"$@\" > '" + (s.root.path / "winget.log").string() + "'\n" +
                                       install + "\n" + output + "\nexit " + std::to_string(status) + "\n");
}

// Shell lines that leave a tool in a package folder.
std::string leave_tool(const fs::path& file, const std::string& marker) {
  return "/bin/mkdir -p '" + file.parent_path().string() + "'\nprintf '#!/bin/sh\\necho " + marker + "\\n' > '" +
         file.string() + "'\n/bin/chmod +x '" + file.string() + "'";
}

TEST(VideoToolsTest, LookupPrefersTheProgramFolderThenBinThenTheSearchPath) {
  StubEnv s;
  write_script(s.program / "ffmpeg", "exit 0\n");
  host::ToolsStatus status = host::tools_status(setup_of(s));
  EXPECT_EQ(status.ffmpeg, std::optional<std::string>((s.program / "ffmpeg").string()));
  // A tool from the search path is reported by its bare name, one from a known folder by its full
  // path.
  EXPECT_EQ(status.ffprobe, std::optional<std::string>("ffprobe")) << "the real one, found on the search path";
  EXPECT_TRUE(status.ready);
  EXPECT_EQ(tools_status_json(status).find("dir")->text, s.program.string());
  // Finding out whether the folder can be written must leave no probe file behind.
  EXPECT_FALSE(fs::exists(s.program / ".qx-write-test"));
  EXPECT_FALSE(status.winget);

  // Takes the real ffprobe out of reach, so the bin folder has to supply it, while ffmpeg now
  // exists in both folders and shows which one wins.
  stubs_only(s);
  write_script(s.data_dir() / "bin" / "ffprobe", "exit 0\n");
  write_script(s.data_dir() / "bin" / "ffmpeg", "exit 0\n");
  status = host::tools_status(setup_of(s));
  EXPECT_EQ(status.ffmpeg, std::optional<std::string>((s.program / "ffmpeg").string())) << "the program folder wins";
  EXPECT_EQ(status.ffprobe, std::optional<std::string>((s.data_dir() / "bin" / "ffprobe").string()));

  // A bare name that does not run is not reported, and so never started.
  fs::remove(s.data_dir() / "bin" / "ffprobe");
  write_script(s.stubs / "ffprobe", "exit 1\n");
  status = host::tools_status(setup_of(s));
  EXPECT_EQ(status.ffprobe, std::nullopt);
  EXPECT_FALSE(status.ready);

  json::Value v = tools_status_json(status);
  EXPECT_EQ(v.find("ffmpeg")->text, (s.program / "ffmpeg").string());
  // A missing tool is still present as a key, with null as its value, so readers need not tell an
  // absent key from an absent tool.
  EXPECT_TRUE(v.find("ffprobe")->is_null());
  EXPECT_FALSE(v.find("ready")->boolean);
  EXPECT_EQ(v.find("dir")->text, s.program.string());
  EXPECT_FALSE(v.find("winget")->boolean);
}

TEST(VideoToolsTest, AProgramFolderThatCannotBeWrittenGivesTheDataFoldersBin) {
  StubEnv s;
  write_file(s.root.path / "not-a-folder", "");
  // The parent of this path is a regular file, so the folder can be neither created nor written.
  // Unlike permission bits, this also holds when the tests run as root.
  s.env.exe_dir = s.root.path / "not-a-folder" / "program";
  auto dir = tools_folder(setup_of(s));
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir.value(), s.data_dir() / "bin");
  EXPECT_TRUE(fs::is_directory(s.data_dir() / "bin"));

  fs::remove_all(s.data_dir() / "bin");
  // Now the fallback fails as well: a file occupies the name bin, so no folder can be made there.
  write_file(s.data_dir() / "bin", "a file where the folder should be");
  dir = tools_folder(setup_of(s));
  ASSERT_FALSE(dir.ok());
  // Only the start is compared, since the system's own error text follows it.
  EXPECT_EQ(dir.error().rfind("创建组件目录失败（" + (s.data_dir() / "bin").string() + "）：", 0), 0u) << dir.error();
  // The status has no way to report the failure, so it gives an empty folder name while
  // tools_folder returns the error.
  EXPECT_EQ(tools_status_json(host::tools_status(setup_of(s))).find("dir")->text, "");
}

TEST(VideoToolsTest, WingetIsLookedForOnlyWithAPackageManager) {
  StubEnv s;
  winget_stub(s, "");
  EXPECT_EQ(host::find_winget(setup_of(s, false)), std::nullopt);
  EXPECT_EQ(host::find_winget(setup_of(s, true)), std::optional<std::string>("winget"));
  // This copy beats the one on the search path and is returned with its full path instead of the
  // bare name.
  write_script(s.local / "Microsoft" / "WindowsApps" / "winget", "exit 0\n");
  EXPECT_EQ(host::find_winget(setup_of(s, true)),
            std::optional<std::string>((s.local / "Microsoft" / "WindowsApps" / "winget").string()));
  fs::remove(s.stubs / "winget");
  fs::remove(s.local / "Microsoft" / "WindowsApps" / "winget");
  EXPECT_EQ(host::find_winget(setup_of(s, true)), std::nullopt);
}

TEST(VideoToolsTest, InstallCopiesTheConfiguredPackagesTools) {
  StubEnv s;
  stubs_only(s);
  const fs::path ours = packages(s) / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe" / "ffmpeg-7.1-full_build" / "bin";
  // This package sorts before Gyan.FFmpeg and is written first, so a search that took the first
  // ffmpeg in the tree would pick it.
  const fs::path other = packages(s) / "Aaa.OtherFFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe";
  // winget complains and fails, but leaves both tools: that is success.
  winget_stub(s,
              leave_tool(other / "ffmpeg", "other") + "\n" + leave_tool(ours / "ffmpeg", "gyan-ffmpeg") + "\n" +
                  leave_tool(ours / "ffprobe", "gyan-ffprobe"),
              "echo 'Installer hash mismatch'; echo 'more' >&2", 1);
  // Success is judged by the tools found afterwards, not by winget's status, which is 1 here.
  auto installed = install_tools(setup_of(s, true));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed->ready);
  EXPECT_EQ(installed->ffmpeg, std::optional<std::string>((s.program / "ffmpeg").string()));
  EXPECT_EQ(installed->ffprobe, std::optional<std::string>((s.program / "ffprobe").string()));
  EXPECT_NE(read_text(s.program / "ffmpeg").find("gyan-ffmpeg"), std::string::npos) << "never another package's";
  EXPECT_NE(read_text(s.program / "ffprobe").find("gyan-ffprobe"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.program / "ffmpeg.tmp"));
  EXPECT_EQ(read_text(s.root.path / "winget.log"),
            "install --id Gyan.FFmpeg --exact --silent --accept-package-agreements --accept-source-agreements "
            "--disable-interactivity\n");

  // Both found now: nothing is installed.
  fs::remove(s.root.path / "winget.log");
  auto again = install_tools(setup_of(s, true));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->ready);
  EXPECT_FALSE(fs::exists(s.root.path / "winget.log")) << "winget must not start";
}

TEST(VideoToolsTest, InstallFailuresExplainThemselves) {
  const std::string tail = "。可以再试一次，或手动下载后放到程序目录。";
  struct Case {
    const char* what;
    std::string install;  // relative to Packages
    std::string output;
    int status;
    std::string detail;
  };
  // The detail is the last three non-blank output lines, trimmed, with standard error after
  // standard output. In the second case l1, l2, l3, l4, e1, e2 shrink to l4 / e1 / e2. Without any
  // output, the exit code takes their place, even when it is 0.
  const Case cases[] = {
      {"silent", "", "", 3, "winget 返回失败（退出码 3）"},
      {"last three lines", "", "echo l1; echo l2; echo '  l3  '; echo; echo l4; echo e1 >&2; echo e2 >&2", 0,
       "l4 / e1 / e2"},
      {"another package only", "Other.Tool_x/ffmpeg", "", 0, "winget 返回失败（退出码 0）"},
      {"ffprobe missing", "Gyan.FFmpeg_x/bin/ffmpeg", "echo done", 0, "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each case keeps tools left by one from satisfying the next.
    StubEnv s;
    stubs_only(s);
    winget_stub(s, c.install.empty() ? "" : leave_tool(packages(s) / c.install, "x"), c.output, c.status);
    auto installed = install_tools(setup_of(s, true));
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "winget 未能装上 ffmpeg（" + c.detail + "）" + tail);
    // In the last case ffmpeg was there to copy and only ffprobe was missing. Nothing may be
    // copied unless both are found.
    EXPECT_FALSE(fs::exists(s.program / "ffmpeg"));
  }

  StubEnv s;
  stubs_only(s);
  auto none = install_tools(setup_of(s, false));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg/ffprobe，放到程序目录。");

  // Without LOCALAPPDATA there is no package tree to search.
  winget_stub(s, "", "", 0);
  // winget is still found through the search path and runs, but its result cannot be located, so
  // the error is the same as when nothing was installed.
  s.env.vars.unset("LOCALAPPDATA");
  EXPECT_EQ(install_tools(setup_of(s, true)).error(),
            "winget 未能装上 ffmpeg（winget 返回失败（退出码 0））" + tail);
}

TEST(VideoToolsTest, ThePackageTreeIsSearchedSixLevelsDeep) {
  test::TempFolder root;
  const fs::path pkg = root.path / "Gyan.FFmpeg_src";
  // Five folders below the package tree's root, counting the package folder.
  write_file(pkg / "a" / "b" / "c" / "d" / "ffmpeg", "found");
  write_file(pkg / "a" / "b" / "c" / "d" / "e" / "ffprobe", "too deep");
  EXPECT_EQ(host::find_package_file(root.path, kPackage, "ffmpeg"), pkg / "a" / "b" / "c" / "d" / "ffmpeg");
  EXPECT_EQ(host::find_package_file(root.path, kPackage, "ffprobe"), std::nullopt);
  // Exact names and the package's own folders only.
  write_file(root.path / "Gyan.FFmpegPlus_src" / "ffprobe", "another package");
  write_file(root.path / "ffprobe", "loose");
  write_file(pkg / "FFPROBE", "other case");
  EXPECT_EQ(host::find_package_file(root.path, kPackage, "ffprobe"), std::nullopt);
  // Letter case is ignored for the package folder but not for the tool's file name, as FFPROBE
  // above shows.
  write_file(root.path / "gyan.ffmpeg" / "ffprobe", "the id alone, any letter case");
  EXPECT_EQ(host::find_package_file(root.path, kPackage, "ffprobe"), root.path / "gyan.ffmpeg" / "ffprobe");
}

TEST(VideoToolsTest, AFailedCopyLeavesNoToolBehind) {
  StubEnv s;
  stubs_only(s);
  const fs::path ours = packages(s) / "Gyan.FFmpeg_src";
  winget_stub(s, leave_tool(ours / "ffmpeg", "f") + "\n" + leave_tool(ours / "ffprobe", "p"));
  // A folder in the way of the copy.
  write_file(s.program / "ffmpeg" / "in-the-way", "");
  auto installed = install_tools(setup_of(s, true));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind("复制 " + (ours / "ffmpeg").string() + " 到 " + (s.program / "ffmpeg").string() +
                                        " 失败：",
                                    0),
            0u)
      << installed.error();
  EXPECT_FALSE(fs::exists(s.program / "ffmpeg.tmp"));
  // ffmpeg is copied first, and its failure ends the installation before ffprobe is touched.
  EXPECT_FALSE(fs::exists(s.program / "ffprobe"));
}

TEST(VideoToolsTest, CommandsThroughTheDispatcher) {
  StubEnv s;
  TaskPool pool(2);
  Dispatcher dispatcher(pool);
  register_commands(dispatcher, std::make_shared<CommandContext>(CommandContext{s.env, IdentitySources{}}));
  // The promise lives in this lambda and the reply refers to it, so get() has to wait for the
  // answer before returning.
  auto call = [&](const std::string& name) {
    std::promise<CallOutcome> answer;
    Invocation inv{name, json::Value::object(), nullptr, nullptr,
                   Reply([&](CallOutcome o) { answer.set_value(std::move(o)); })};
    EXPECT_TRUE(dispatcher.invoke(inv));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  };
  auto status = call("qx_tools_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->find("ffmpeg")->text, "ffmpeg");
  EXPECT_TRUE(status->find("ready")->boolean);
  // Both tools are already on the search path, so the command succeeds although no package manager
  // is switched on.
  auto ready = call("qx_tools_install");
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_TRUE(ready->find("ready")->boolean);

  // Linux has no winget: installing what is missing says so.
  StubEnv bare;
  stubs_only(bare);
  // A second dispatcher is needed because the commands of the first are registered with the
  // environment where the tools are found. Both share the pool.
  Dispatcher other(pool);
  register_commands(other, std::make_shared<CommandContext>(CommandContext{bare.env, IdentitySources{}}));
  std::promise<CallOutcome> answer;
  // Passes null instead of an empty object, showing that the command accepts a call without
  // arguments.
  Invocation inv{"qx_tools_install", json::Value::null_value(), nullptr, nullptr,
                 Reply([&](CallOutcome o) { answer.set_value(std::move(o)); })};
  ASSERT_TRUE(other.invoke(inv));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get().error(), "本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg/ffprobe，放到程序目录。");
}

}  // namespace
}  // namespace qx::desktop
