// qx-cli.exe itself under Windows: its one command line split back into the
// arguments typed (Chinese and quotes included), UTF-8 on the streams, exit
// statuses, and the tools found beside the program as ".exe" files.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tests/cli_runner.h"
#include "platform/os.h"
#include "platform/process.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;

CliRun run_exe(const CliSandbox& box, const std::vector<std::string>& args,
               const std::string& program = QX_CLI_PATH) {
  platform::Environment env = platform::Environment::current();
  env.set("LOCALAPPDATA", platform::path_text(box.local));
  env.set("QX_TRACKS_DIR", platform::path_text(box.tracks));
  env.set("TZ", "UTC");
  platform::Command cmd{program, args, &env, platform::Stdio::pipe, platform::Stdio::pipe};
  return run_of(platform::capture(cmd));
}

TEST(WindowsEntry, ArgumentsAndStatuses) {
  CliSandbox box;
  CliRun version = run_exe(box, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("qx-cli ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("（随 Quorvex 发布）\n"), std::string::npos) << version.out;  // no "\r\n"

  EXPECT_EQ(run_exe(box, {"no-such-command"}).code, 2);

  // A Chinese track name and a quoted value with a blank reach the command.
  CliRun show = run_exe(box, {"show", "室内6门", "--json"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find("{"), std::string::npos);
  CliRun missing = run_exe(box, {"show", "没有 这个\"赛道\\"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("没有 这个\"赛道\\"), std::string::npos) << missing.err;
}

TEST(WindowsEntry, ToolsBesideTheProgramAreItsExeFiles) {
  CliSandbox box;
  CliRun status = run_exe(box, {"tools"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("winget"), std::string::npos) << status.out;
  const fs::path bin = box.local / "Kelmora" / "Quorvex" / "bin";
  // Found in the data folder's bin by their ".exe" names.
  fs::create_directories(bin);
  for (const char* tool : {"ffmpeg.exe", "ffprobe.exe"}) write_file(bin / tool, "");
  CliRun found = run_exe(box, {"tools"});
  EXPECT_NE(found.out.find(platform::path_text(bin / "ffmpeg.exe")), std::string::npos) << found.out;
  EXPECT_NE(found.out.find(platform::path_text(bin / "ffprobe.exe")), std::string::npos) << found.out;
}

TEST(WindowsEntry, ToolsInstallThroughWinget) {
  CliSandbox box;
  // qx-cli.exe in a folder of its own: the tools are installed beside it.
  const fs::path app = box.root / "app";
  fs::create_directories(app);
  fs::copy_file(QX_CLI_PATH, app / "qx-cli.exe");
  const std::string cli = platform::path_text(app / "qx-cli.exe");

  CliRun without = run_exe(box, {"tools", "install"}, cli);
  EXPECT_EQ(without.code, 1);
  EXPECT_NE(without.err.find("本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg / ffprobe 放到：" +
                             platform::path_text(app)),
            std::string::npos)
      << without.err;

  const fs::path apps = box.local / "Microsoft" / "WindowsApps";
  fs::create_directories(apps);
  fs::copy_file(QX_WINGET_STUB, apps / "winget.exe");
  CliRun installed = run_exe(box, {"tools", "install"}, cli);
  EXPECT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("  winget    可用\n"), std::string::npos) << installed.out;
  EXPECT_TRUE(fs::is_regular_file(app / "ffmpeg.exe"));
  EXPECT_TRUE(fs::is_regular_file(app / "ffprobe.exe"));
  const std::string ran = read_file(box.local / "winget-ran.txt");
  EXPECT_EQ(ran.rfind("install\n--id\n", 0), 0u) << ran;
  EXPECT_NE(ran.find("--exact\n--silent\n"), std::string::npos) << ran;
}

}  // namespace
}  // namespace qx::testing
