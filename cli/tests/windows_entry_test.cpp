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

CliRun run_exe(const CliSandbox& box, const std::vector<std::string>& args) {
  platform::Environment env = platform::Environment::current();
  env.set("LOCALAPPDATA", platform::path_text(box.local));
  env.set("QX_TRACKS_DIR", platform::path_text(box.tracks));
  env.set("TZ", "UTC");
  platform::Command cmd{QX_CLI_PATH, args, &env, platform::Stdio::pipe, platform::Stdio::pipe};
  auto r = platform::capture(cmd);
  CliRun out;
  if (!r.ok()) {
    out.err = r.error().message;
    return out;
  }
  out.code = r->status.code.value_or(-1);
  out.out = r->out;
  out.err = r->err;
  return out;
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

}  // namespace
}  // namespace qx::testing
