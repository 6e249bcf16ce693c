// Input that once slipped past qx-cli: file names and contents that are not
// UTF-8, reports written to a standard output that takes nothing, times that
// overflow. Run as the real binary.
#include <gtest/gtest.h>

#include "cli/option_parse.h"
#include "cli/tests/cli_runner.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliSandbox;
using testing::read_file;
using testing::write_file;

TEST(BadInput, TimesThatOverflowAreRefused) {
  for (std::string bad : {"1e308:1", "1e308:0:0", "1:1e308:1"}) {
    Result<double> r = parse_time(bad);
    ASSERT_FALSE(r.ok()) << bad << " gave " << *r;
    EXPECT_EQ(r.error(), "无法识别的时间「" + bad + "」，可用 12.5 / 1:12.5 / 01:02:03.5");
  }
  EXPECT_EQ(*parse_time("1e300:1"), 6e301);  // large but finite still reads
}

TEST(BadInput, TrackFileNamesThatAreNotUtf8) {
  CliSandbox box;
  const std::string name = "\xff\xfe坏";
  fs::copy_file(box.track("室内6门.race"), box.tracks / (name + ".race"));
  for (const std::string& arg : {name, name + ".race", (box.tracks / (name + ".race")).string()}) {
    CliRun show = box.run({"show", arg});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_NE(show.out.find("赛道文件："), std::string::npos) << show.out;
  }
  CliRun set = box.run({"set", name, "crossThreshold=0.8", "--dry-run"});
  EXPECT_EQ(set.code, 0) << set.err;
  // The list reads it as the other commands do: the fixtures' one damaged file
  // stays the only damaged line.
  CliRun list = box.run({"list"});
  ASSERT_EQ(list.code, 0);
  const std::string damaged = "文件损坏 / 不是合法 JSON";
  EXPECT_EQ(list.out.find(damaged), list.out.rfind(damaged)) << list.out;
  EXPECT_NE(list.out.find("共 6 个赛道文件"), std::string::npos) << list.out;
}

TEST(BadInput, ContentThatIsNotUtf8IsDamagedEverywhere) {
  CliSandbox box;
  write_file(box.track("bytes.race"), "{\"name\":\"\xff\",\"version\":13,\"gates\":[{\"id\":\"g1\",\"label\":\"门\"}]}");
  CliRun list = box.run({"list"});
  ASSERT_EQ(list.code, 0);
  const size_t line = list.out.find("\nbytes ");
  ASSERT_NE(line, std::string::npos) << list.out;
  EXPECT_LT(list.out.find("文件损坏 / 不是合法 JSON", line), list.out.find('\n', line + 1)) << list.out;
  CliRun show = box.run({"show", "bytes"});
  EXPECT_EQ(show.code, 1);
  EXPECT_NE(show.err.find("文件内容不是有效的 UTF-8 文本"), std::string::npos) << show.err;
}

// qx-cli with its standard output on /dev/full: every write fails.
CliRun run_into_full_device(const CliSandbox& box, const std::vector<std::string>& args) {
  platform::Environment env;
  env.set("LOCALAPPDATA", box.local.string());
  env.set("QX_TRACKS_DIR", box.tracks.string());
  env.set("TZ", "UTC");
  platform::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", "exec \"$0\" \"$@\" > /dev/full", QX_CLI_PATH};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = &env;
  cmd.err = platform::Stdio::pipe;
  auto r = platform::capture(cmd);
  CliRun out;
  if (!r.ok()) return out;
  out.code = r->status.code.value_or(-1);
  out.err = r->err;
  return out;
}

TEST(BadInput, AReportThatCannotBeWrittenFails) {
  CliSandbox box;
  const std::string before = read_file(box.track("室内6门.race"));
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"show", "室内6门", "--json"}, 1},
      {{"show", "室内6门"}, 1},
      {{"list"}, 1},
      {{"--version"}, 1},
      {{"set", "室内6门", "crossThreshold=0.8", "--dry-run"}, 1},
      {{"frobnicate"}, 2},  // a failure keeps its own status
  };
  for (const Case& c : cases) {
    CliRun r = run_into_full_device(box, c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("错误："), std::string::npos) << c.args[0];
  }
  EXPECT_NE(run_into_full_device(box, {"show", "室内6门"}).err.find("写标准输出失败"), std::string::npos);
  EXPECT_EQ(read_file(box.track("室内6门.race")), before);
}

}  // namespace
}  // namespace qx
