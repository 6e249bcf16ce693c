#include "host/tool_location.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/tests/test_support.h"
#include "platform/os.h"

namespace qx::host {
namespace {

namespace fs = std::filesystem;
using test::StubEnv;
using test::write_script;

// A stand-in tool that answers "-version" with the given status.
void tool_stub(const fs::path& file, int status = 0) { write_script(file, "exit " + std::to_string(status)); }

TEST(ToolLocation, ProgramFolderThenDataBinThenBareName) {
  StubEnv s;
  s.env.exe_dir = s.exe;
  EXPECT_EQ(tool_program("ffmpeg", s.env), "ffmpeg");

  // A folder of that name does not count.
  fs::create_directories(s.exe / "ffmpeg");
  EXPECT_EQ(tool_program("ffmpeg", s.env), "ffmpeg");

  tool_stub(s.data_bin() / "ffmpeg");
  EXPECT_EQ(tool_program("ffmpeg", s.env), (s.data_bin() / "ffmpeg").string());

  fs::remove(s.exe / "ffmpeg");
  tool_stub(s.exe / "ffmpeg");
  EXPECT_EQ(tool_program("ffmpeg", s.env), (s.exe / "ffmpeg").string());

  // Without a known program folder only the data folder is looked at.
  s.env.exe_dir.reset();
  EXPECT_EQ(tool_program("ffmpeg", s.env), (s.data_bin() / "ffmpeg").string());
}

TEST(ToolLocation, LocateShowsFilesAndTheSearchPath) {
  StubEnv s;
  EXPECT_EQ(locate_tool("ffmpeg", s.env), std::nullopt);

  tool_stub(s.path_dir / "ffmpeg");
  EXPECT_EQ(locate_tool("ffmpeg", s.env), "ffmpeg（PATH）");
  EXPECT_EQ(tool_program("ffmpeg", s.env), "ffmpeg");

  tool_stub(s.path_dir / "ffprobe", 1);  // on the path but not working
  EXPECT_EQ(locate_tool("ffprobe", s.env), std::nullopt);

  // A file beside the program is shown without being tried.
  s.env.exe_dir = s.exe;
  tool_stub(s.exe / "ffprobe", 1);
  EXPECT_EQ(locate_tool("ffprobe", s.env), (s.exe / "ffprobe").string());
}

TEST(ToolLocation, CheckFfmpeg) {
  StubEnv s;
  auto missing = check_ffmpeg(s.env);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "找不到 ffmpeg：" + platform::sys_error(ENOENT).message +
                                 "（把它放到 PATH 里，或用桌面版自带的）");

  tool_stub(s.path_dir / "ffmpeg", 1);
  auto broken = check_ffmpeg(s.env);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "ffmpeg 无法运行（`ffmpeg -version` 失败）");

  tool_stub(s.path_dir / "ffmpeg", 0);
  EXPECT_TRUE(check_ffmpeg(s.env).ok());
}

TEST(ToolLocation, ToolsFolderIsTheProgramFolderWhenWritable) {
  StubEnv s;
  s.env.exe_dir = s.exe;
  EXPECT_EQ(tools_dir(s.env).path, s.exe);
  EXPECT_FALSE(fs::exists(s.exe / ".qx-write-test"));

  // A program folder that cannot be written to (here: one that is gone, since
  // permission bits do not stop root) gives the data folder's bin, created.
  s.env.exe_dir = s.root.path / "gone";
  EXPECT_EQ(tools_dir(s.env).path, s.data_bin());
  EXPECT_TRUE(fs::is_directory(s.data_bin()));
}

TEST(ToolLocation, StatusPrintout) {
  StubEnv s;
  s.env.exe_dir = s.exe;
  tool_stub(s.exe / "ffmpeg");
  tool_stub(s.path_dir / "ffprobe");
  ToolsStatus st = tools_status(s.env);
  EXPECT_TRUE(st.ready);
  EXPECT_FALSE(st.winget);
  std::ostringstream out;
  print_tools_status(st, out);
  EXPECT_EQ(out.str(), "\n=== 视频组件（ffmpeg / ffprobe） ===\n"
                       "  ffmpeg    ✅ " + (s.exe / "ffmpeg").string() + "\n"
                       "  ffprobe   ✅ ffprobe（PATH）\n"
                       "  安装目录  " + s.exe.string() + "\n"
                       "  winget    不可用（只能手动放文件）\n"
                       "  结论：采样 / 测试可用\n");

  fs::remove(s.path_dir / "ffprobe");
  st = tools_status(s.env);
  st.winget = true;
  out.str("");
  print_tools_status(st, out);
  EXPECT_NE(out.str().find("  ffprobe   ❌ 未找到\n"), std::string::npos);
  EXPECT_NE(out.str().find("  winget    可用\n"), std::string::npos);
  EXPECT_NE(out.str().find("  结论：采样 / 测试不可用。可执行 qx-cli tools install 自动安装\n"), std::string::npos);
}

TEST(ToolLocation, WingetIsOnlyLookedForWhereTheSystemHasIt) {
  StubEnv s;
  tool_stub(s.path_dir / "winget");
  EXPECT_EQ(find_winget(s.env), std::nullopt);  // this system: never

  s.env.package_manager = true;
  EXPECT_EQ(find_winget(s.env), "winget");
  fs::path app = s.local / "Microsoft" / "WindowsApps" / "winget";
  tool_stub(app, 1);  // the app entry is taken without being started
  EXPECT_EQ(find_winget(s.env), app.string());

  fs::remove(app);
  tool_stub(s.path_dir / "winget", 1);
  EXPECT_EQ(find_winget(s.env), std::nullopt);
}

TEST(ToolLocation, FindFileSearchesTheRootAndFiveLevelsBelow) {
  test::TempFolder root;
  auto place = [&](const fs::path& rel) {
    fs::create_directories((root.path / rel).parent_path());
    std::ofstream(root.path / rel) << "x";
  };
  place("a/b/c/d/e/ffmpeg");
  EXPECT_EQ(find_file(root.path, "ffmpeg", 6), root.path / "a/b/c/d/e/ffmpeg");
  EXPECT_EQ(find_file(root.path, "ffmpeg", 5), std::nullopt);
  place("p/q/r/s/t/u/ffprobe");
  EXPECT_EQ(find_file(root.path, "ffprobe", 6), std::nullopt);
  // A shallower hit wins over a deeper one, whatever the listing order.
  place("z/ffmpeg");
  EXPECT_EQ(find_file(root.path, "ffmpeg", 6), root.path / "z/ffmpeg");
  EXPECT_EQ(find_file(root.path, "FFMPEG", 6), std::nullopt);
  EXPECT_EQ(find_file(std::nullopt, "ffmpeg", 6), std::nullopt);
  EXPECT_EQ(find_file(root.path, "ffmpeg", 0), std::nullopt);
  EXPECT_EQ(find_file(root.path / "none", "ffmpeg", 6), std::nullopt);
}

// Each tool sits shallow in one folder and deep in the other: a walk that
// went down one folder before looking at the other's level would take a
// deep copy for one of them, whichever folder is listed first.
TEST(ToolLocation, OneWalkFindsTheShallowestFileOfEachName) {
  test::TempFolder root;
  auto place = [&](const fs::path& rel) {
    fs::create_directories((root.path / rel).parent_path());
    std::ofstream(root.path / rel) << "x";
  };
  const fs::path pkg = root.path / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe";
  place(pkg.filename() / "a/ffmpeg");
  place(pkg.filename() / "a/1/2/ffprobe");
  place(pkg.filename() / "b/ffprobe");
  place(pkg.filename() / "b/1/2/ffmpeg");
  const std::vector<std::optional<fs::path>> both = {pkg / "a/ffmpeg", pkg / "b/ffprobe"};
  EXPECT_EQ(find_package_files(root.path, "Gyan.FFmpeg", {"ffmpeg", "ffprobe"}), both);
  EXPECT_EQ(find_package_file(root.path, "Gyan.FFmpeg", "ffprobe"), pkg / "b/ffprobe");
  const std::vector<std::optional<fs::path>> one = {std::nullopt, pkg / "b/1/2/ffmpeg"};
  EXPECT_EQ(find_files({pkg / "b"}, {"ffprobe.exe", "ffmpeg"}, 3), one);
  EXPECT_EQ(find_package_files(root.path / "none", "Gyan.FFmpeg", {"ffmpeg", "ffprobe"}),
            std::vector<std::optional<fs::path>>(2));
}

// A stub winget that answers "--version", and otherwise records that it ran, prints `out` and `err`, optionally
// unpacks stub tools into the package folder, and exits with `status`.
void winget_stub(StubEnv& s, const std::string& out, const std::string& err, int status, bool unpack) {
  fs::path pkg = s.local / "Microsoft" / "WinGet" / "Packages" / "Gyan.FFmpeg_x" / "ffmpeg-7.1" / "bin";
  std::string body = "[ \"$1\" = --version ] && exit 0\n";
  body += "echo \"$@\" > '" + (s.root.path / "winget-ran").string() + "'\n";
  if (!out.empty()) body += "printf '" + out + "'\n";
  if (!err.empty()) body += "printf '" + err + "' >&2\n";
  if (unpack) {
    body += "/bin/mkdir -p '" + pkg.string() + "'\n";
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      body += "printf '#!/bin/sh\\nexit 0\\n' > '" + (pkg / tool).string() + "'\n";
      body += "/bin/chmod 755 '" + (pkg / tool).string() + "'\n";
    }
  }
  body += "exit " + std::to_string(status);
  write_script(s.path_dir / "winget", body);
  s.env.package_manager = true;
}

TEST(ToolLocation, InstallWithBothToolsFoundInstallsNothing) {
  StubEnv s;
  tool_stub(s.path_dir / "ffmpeg");
  tool_stub(s.path_dir / "ffprobe");
  winget_stub(s, "", "", 0, true);
  std::ostringstream out;
  auto r = install_tools(out, s.env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->ready);
  EXPECT_FALSE(fs::exists(s.root.path / "winget-ran"));
  EXPECT_EQ(out.str(), "");
}

TEST(ToolLocation, InstallWithoutWinget) {
  StubEnv s;
  s.env.exe_dir = s.exe;
  auto r = install_tools(std::cout, s.env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg / ffprobe 放到：" + s.exe.string());
}

TEST(ToolLocation, InstallFailuresExplainWhatWingetSaid) {
  struct Case {
    std::string out, err;
    int status;
    std::string detail;
  } cases[] = {
      {"", "", 3, "（退出码 3）"},
      {"line1\\nline2\\r\\n\\n  line3  \\n", "oops\\n", 1, "：line2 / line3 / oops"},
      {"   \\n", "", 0, "（退出码 0）"},
  };
  for (const auto& c : cases) {
    StubEnv s;
    s.env.exe_dir = s.exe;
    winget_stub(s, c.out, c.err, c.status, false);
    std::ostringstream out;
    auto r = install_tools(out, s.env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "winget 未能装上 ffmpeg" + c.detail + "。可重试，或手动把两个 exe 放到：" + s.exe.string());
    EXPECT_EQ(out.str(), "  正在通过 winget 安装 Gyan.FFmpeg…（首次下载约 100 MB 内）\n");
    EXPECT_EQ(test::read_text(s.root.path / "winget-ran"),
              "install --id Gyan.FFmpeg --exact --silent --accept-package-agreements "
              "--accept-source-agreements --disable-interactivity\n");
  }
}

TEST(ToolLocation, InstallSucceedsByWhatWingetLeftNotByItsStatus) {
  StubEnv s;
  s.env.exe_dir = s.exe;
  winget_stub(s, "", "installer hash mismatch\\n", 1, true);
  std::ostringstream out;
  auto r = install_tools(out, s.env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->ready);
  EXPECT_EQ(r->ffmpeg, (s.exe / "ffmpeg").string());
  EXPECT_EQ(r->ffprobe, (s.exe / "ffprobe").string());
  // The copies run.
  EXPECT_TRUE(check_ffmpeg(s.env).ok());
}

TEST(ToolLocation, InstallReportsFolderAndCopyFailures) {
  {
    // The tools folder cannot be made: the data folder's place is a file.
    StubEnv s;
    s.env.exe_dir = s.root.path / "gone";
    std::ofstream(s.local / "Kelmora") << "in the way";
    winget_stub(s, "", "", 0, true);
    std::ostringstream out;
    auto r = install_tools(out, s.env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("创建安装目录失败：", 0), 0u) << r.error();
  }
  {
    // A folder where the copy should go.
    StubEnv s;
    s.env.exe_dir = s.exe;
    fs::create_directories(s.exe / "ffprobe");
    winget_stub(s, "", "", 0, true);
    std::ostringstream out;
    auto r = install_tools(out, s.env);
    ASSERT_FALSE(r.ok());
    fs::path src = s.local / "Microsoft/WinGet/Packages/Gyan.FFmpeg_x/ffmpeg-7.1/bin/ffprobe";
    EXPECT_EQ(r.error().rfind("复制 " + src.string() + " 到 " + (s.exe / "ffprobe").string() + " 失败：", 0), 0u)
        << r.error();
    // The first copy stays.
    EXPECT_TRUE(fs::is_regular_file(s.exe / "ffmpeg"));
  }
}

}  // namespace
}  // namespace qx::host
