// The read-only commands and the front door, run as the real binary: golden
// reports, the error table with its exit statuses, and the tracks folder.
#include <gtest/gtest.h>

#include "cli/tests/cli_runner.h"
#include "host/cache.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliSandbox;
using testing::expect_golden;
using testing::read_file;
using testing::RunOptions;
using testing::write_file;

// A cache copy of the marks' first video, so that they read the cache.
void add_cache_copy(const CliSandbox& box) {
  // An empty file is enough: the reports look for a copy named after the cache id, and these tests
  // never play it.
  fs::create_directories(box.data_dir() / "cache");
  write_file(box.data_dir() / "cache" / "0123456789abcdef.mp4", "");
}

TEST(FrontDoor, HelpAndVersion) {
  CliSandbox box;
  // No arguments at all is a request for help, not an error. This output is the reference for the
  // other spellings below.
  CliRun help = box.run({});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  expect_golden("help.txt", help.out);
  // The last case names a track that is not among the fixtures: the help is printed before the
  // command tries to open anything.
  for (auto args : {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"show", "x", "--help"}})
    EXPECT_EQ(box.run(args).out, help.out) << args[0];

  CliRun version = box.run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "qx-cli 0.11.25（随 Quorvex 发布）\n");
  // The version beats a command word and the help.
  for (auto args : {std::vector<std::string>{"-v"}, {"show", "室内6门", "--version"}, {"--help", "--version"}})
    EXPECT_EQ(box.run(args).out, version.out) << args[0];
  // Switches are compared as typed; option names are lower-cased.
  EXPECT_EQ(box.run({"--VERSION"}).out, version.out);
  // Short switches keep their case, so -V is not -v and ends as a usage error with status 2.
  EXPECT_EQ(box.run({"-V"}).code, 2);
}

TEST(FrontDoor, CommandWordIsLowerCased) {
  CliSandbox box;
  CliRun upper = box.run({"LIST"});
  EXPECT_EQ(upper.code, 0);
  // The whole report is compared, so the upper-case word must run the same command, not merely be
  // accepted.
  EXPECT_EQ(upper.out, box.run({"list"}).out);
}

// Every failure: its status, and exactly one error line on the error stream.
TEST(FrontDoor, ErrorTable) {
  CliSandbox box;
  const std::string dir = box.tracks.string();
  const std::string list = "list、show、marks、params、cache、set、unsample、retag、sample、test、run、tools";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Status 2 marks a wrong command line, such as an unknown command or a missing required
  // argument; status 1 marks a command that started and failed. HELP is echoed in lower case and
  // refused, because only "help" as typed is the help word. 室内 fits two tracks and 点 fits two
  // gates (起点 and 终点), so a partial name with several matches counts as not found and the
  // candidates are listed. Gate 9 lies beyond the four gates.
  const Case cases[] = {
      {{"frobnicate"}, 2, "不认识的命令「frobnicate」。可用：" + list + "（或 --help）"},
      {{"HELP"}, 2, "不认识的命令「help」。可用：" + list + "（或 --help）"},
      {{"cache"}, 2, "用法：qx-cli cache <视频目录> [--json]"},
      {{"cache", "  "}, 2, "用法：qx-cli cache <视频目录> [--json]"},
      {{"retag", "室内6门"}, 2, "缺少 --video-dir <采样视频目录>：需要扫描目录才能按缓存 id 反查原片"},
      {{"cache", (box.root / "none").string()}, 1, ""},  // message from the scan, checked below
      {{"show"}, 1, "请给出赛道文件名（可用 qx-cli list 查看 " + dir + " 里的赛道）"},
      {{"show", "室内"}, 1, "在 " + dir + " 里找不到赛道「室内」。现有：室内6门、室内8门"},
      {{"show", "./missing/x"}, 1, "找不到赛道文件：" + (box.root / "./missing/x").string()},
      {{"marks", "室内6门", "--gate", "点"}, 1, "找不到门「点」。现有：1.起点、2.门2、3.终点、4.备用门"},
      {{"params", "室内6门", "--gate", "9"}, 1, "找不到门「9」。现有：1.起点、2.门2、3.终点、4.备用门"},
      {{"tools", "Frob"}, 1, "不认识的 tools 子命令「Frob」。可用：status、install"},
  };
  for (const Case& c : cases) {
    CliRun r = box.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "\n错误：" + c.message + "\n") << c.args[0];
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. It also covers
    // the case whose message is left empty in the table.
    EXPECT_EQ(r.err.rfind("\n错误：", 0), 0u) << r.err;
  }
  // The middle of this message comes from the JSON parser, so only its fixed start and the closing
  // file path are checked.
  CliRun damaged = box.run({"show", "damaged"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(damaged.err.rfind("\n错误：赛道文件不是合法 JSON：", 0), 0u) << damaged.err;
  EXPECT_NE(damaged.err.find("（" + box.track("damaged.race").string() + "）\n"), std::string::npos);
  CliRun scan = box.run({"cache", (box.root / "none").string()});
  EXPECT_EQ(scan.err.rfind("\n错误：读不了视频目录（" + (box.root / "none").string() + "）：", 0), 0u) << scan.err;
}

TEST(ListShow, GoldenReports) {
  CliSandbox box;
  add_cache_copy(box);
  CliRun list = box.run({"list"});
  EXPECT_EQ(list.code, 0);
  // Old.TRACK.JSON has no savedAt: its modification time is shown.
  expect_golden("list.txt", box.normalized(list.out));

  CliRun show = box.run({"show", "室内6门", "--samples"});
  EXPECT_EQ(show.code, 0) << show.err;
  expect_golden("show.txt", box.normalized(show.out));
  // --verbose is another spelling of --samples, so both must print the same text.
  EXPECT_EQ(box.run({"show", "室内6门", "--verbose"}).out, show.out);
  CliRun plain = box.run({"show", "室内6门"});
  // Without either switch the lines for single sample sets are left out.
  EXPECT_EQ(plain.out.find("    第 1 套："), std::string::npos);

  CliRun json = box.run({"show", "室内6门", "--json"});
  EXPECT_EQ(json.code, 0);
  expect_golden("show_json.txt", box.normalized(json.out));

  // Damaged files and unset fields: 保存于 未知, no roi, aspect 16:9.
  CliRun old = box.run({"show", "Old"});
  EXPECT_NE(old.out.find(" · 保存于 未知 · 画幅 16:9 · "), std::string::npos) << old.out;
  // JSON writes a missing roi as an explicit null, while a missing aspect is filled in with its
  // default.
  CliRun old_json = box.run({"show", "Old", "--json"});
  EXPECT_NE(old_json.out.find("\"roi\": null"), std::string::npos);
  EXPECT_NE(old_json.out.find("\"aspect\": \"16:9\""), std::string::npos);
}

TEST(ListShow, EmptyFolderAndMoreThanFifteenSets) {
  CliSandbox box;
  fs::create_directory(box.root / "empty");
  CliRun empty = box.run({"list", "--dir", (box.root / "empty").string()});
  // An existing folder without tracks is reported in words; it is not an error.
  EXPECT_EQ(empty.out, "赛道目录：" + (box.root / "empty").string() + "\n（目录里还没有 .race 文件）\n");

  std::string samples;
  // Builds 20 cross samples with setIndex 0 to 19. The comma goes before every item but the first:
  // s = 0 adds "", s = 1 adds ",". The 12 gray values match 4 columns by 3 rows.
  for (int s = 0; s < 20; ++s)
    samples += std::string(s ? "," : "") + R"({"phase":"cross","setIndex":)" + std::to_string(s) +
               R"(,"signature":{"cols":4,"rows":3,"gray":[1,2,3,4,5,6,7,8,9,10,11,12]}})";
  write_file(box.track("twenty.race"),
             R"({"name":"多套","gates":[{"id":"g","label":"门","enabled":true}],"samples":{"g":[)" + samples + "]}}");
  CliRun show = box.run({"show", "twenty"});
  // All 20 frames survive loading, but the 20 sets are regrouped into 15, the most a pool holds.
  // Hence 15 sets beside 20 cross frames in one line.
  EXPECT_NE(show.out.find("  模板 前0/穿0/出0 · 采样池 15 套（进门前0/穿门20/出门0）· 空档 300ms\n"), std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("  提示：采样池超过 15 套，载入时会按阶段重新等分\n"), std::string::npos);
}

TEST(Marks, GoldenReportsAndGateSelection) {
  CliSandbox box;
  add_cache_copy(box);
  CliRun text = box.run({"marks", "室内6门"});
  EXPECT_EQ(text.code, 0) << text.err;
  expect_golden("marks.txt", box.normalized(text.out));
  CliRun json = box.run({"marks", "室内6门", "--json"});
  expect_golden("marks_json.txt", box.normalized(json.out));

  // Only a gate without marks: totals 0 and the advice line.
  CliRun one = box.run({"marks", "室内6门", "--gate", "门2"});
  EXPECT_EQ(one.out, "穿门标记：室内6门 · 共 0 帧 · 0 套（同一段视频算一套）\n文件：" +
                         box.track("室内6门.race").string() +
                         "（只读，不参与判定）\n还没有标记：界面「判定设置 → 添加标记」把画面停在真实穿门帧上标一下，保存赛道即可。\n");

  // Without the cache copy the first video is read from its path.
  fs::remove(box.data_dir() / "cache" / "0123456789abcdef.mp4");
  // The gate is chosen by its number, counted from 1. Its four marks now have no cached copy,
  // hence 0/4, and the set line says that the original is read.
  CliRun uncached = box.run({"marks", "室内6门", "--gate", "1"});
  EXPECT_NE(uncached.out.find("视频来源：缓存命中 0/4 条"), std::string::npos);
  EXPECT_NE(uncached.out.find("  第 1 套 · heat1.mp4 · 2 帧（读原片）\n"), std::string::npos) << uncached.out;
  EXPECT_NE(uncached.out.find("heat1.mp4 · 缓存已清理，读原片 · 签名 4×3"), std::string::npos);
}

TEST(Params, GoldenCards) {
  CliSandbox box;
  CliRun all = box.run({"params", "室内6门"});
  EXPECT_EQ(all.code, 0) << all.err;
  expect_golden("params.txt", all.out);
  // Here the gate is chosen by its full name, and the heading repeats that name.
  CliRun gate = box.run({"params", "室内6门", "--gate", "起点"});
  EXPECT_EQ(gate.out.substr(0, gate.out.find('\n')), "参数范围（门 起点）");
  EXPECT_NE(gate.out.find("  穿门阈值"), std::string::npos);
  // The gate's own threshold (0.62) against the track default (0.55).
  EXPECT_NE(gate.out.find(" 当前 0.62       默认 0.55     "), std::string::npos) << gate.out;
  // Without --gate the current value is the track's own, so current and default are both 0.55.
  EXPECT_NE(all.out.find(" 当前 0.55       默认 0.55     "), std::string::npos);
}

TEST(Cache, IdsStatesAndRelativeFolder) {
  CliSandbox box;
  const fs::path videos = box.root / "videos";
  fs::create_directory(videos);
  // Five files, of which the report counts three. clip.MKV checks that the extension's case does
  // not matter; .mp4 is a bare dot name and notes.txt is no video. The different contents give
  // different sizes, and the size is part of the cache id.
  write_file(videos / "clip.MKV", "mkv");
  write_file(videos / "a.mp4", "mp4!");
  write_file(videos / "b.ts", "ts");
  write_file(videos / ".mp4", "hidden");
  write_file(videos / "notes.txt", "no");
  // The id of a path text, with the size and time of the file it names.
  auto id_for = [](const std::string& text, const fs::path& file) {
    // The id uses whole seconds since 1970, so the file clock time is converted to the system
    // clock first.
    auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    return host::hash_cache_id(text, fs::file_size(file),
                               std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count());
  };
  auto id_of = [&](const fs::path& p) { return id_for(p.string(), p); };
  // The id depends on size and modification time, so it is computed after the file is written, and
  // b.ts must not be touched afterwards. The cached copy carries this id as its name.
  const std::string ts_id = id_of(videos / "b.ts");
  fs::create_directories(box.data_dir() / "cache");
  write_file(box.data_dir() / "cache" / (ts_id + ".mp4"), "");

  CliRun text = box.run({"cache", videos.string()});
  EXPECT_EQ(text.code, 0) << text.err;
  // One line for each state: an mp4 plays directly and needs no cache, b.ts has its copy, and
  // clip.MKV has none yet. Names are padded so that the ids line up.
  const std::string want = "视频目录：" + videos.string() + "\n缓存目录：" + (box.data_dir() / "cache").string() +
                           "\n共 3 个视频（缓存 id 与桌面版同算法；改名 / 大小 / 修改时间变化都会变 id）：\n" +
                           "  a.mp4                " + id_of(videos / "a.mp4") + "  直接播放（没有缓存）\n" +
                           "  b.ts                 " + ts_id + "  缓存命中 " + ts_id + ".mp4\n" +
                           "  clip.MKV             " + id_of(videos / "clip.MKV") +
                           "  缓存未生成（桌面版首次打开时才转封装）\n";
  EXPECT_EQ(text.out, want);

  CliRun json = box.run({"cache", videos.string(), "--json"});
  EXPECT_NE(json.out.find("\"cacheFile\": \"" + (box.data_dir() / "cache" / (ts_id + ".mp4")).string() + "\""),
            std::string::npos)
      << json.out;
  // The file is named clip.MKV, but the extension is reported in lower case.
  EXPECT_NE(json.out.find("\"ext\": \"mkv\""), std::string::npos);

  // A relative folder hashes the relative path text: other ids.
  CliRun rel = box.run({"cache", "videos"});
  const std::string rel_id = id_for("videos/a.mp4", videos / "a.mp4");
  EXPECT_NE(rel_id, id_of(videos / "a.mp4"));
  EXPECT_NE(rel.out.find("  a.mp4                " + rel_id + "  "), std::string::npos) << rel.out;
}

TEST(TracksFolder, OptionEnvironmentAndDataFolder) {
  CliSandbox box;
  // Leaves QX_TRACKS_DIR out, so the other sources of the tracks folder can be seen.
  RunOptions no_env;
  no_env.tracks_env = false;
  // --dir relative to the current folder, made absolute.
  EXPECT_EQ(box.run({"list", "--dir", "tracks"}, no_env).out.substr(0, box.tracks.string().size() + 16),
            "赛道目录：" + box.tracks.string() + "\n");
  // QX_TRACKS_DIR is taken as it is, relative or not.
  RunOptions rel_env = no_env;
  rel_env.env["QX_TRACKS_DIR"] = "tracks";
  CliRun rel = box.run({"list"}, rel_env);
  EXPECT_EQ(rel.out.substr(0, rel.out.find('\n')), "赛道目录：tracks");
  // Six fixture files give five tracks: notes.txt is skipped, while the damaged one still counts.
  EXPECT_NE(rel.out.find("共 5 个赛道文件。"), std::string::npos);
  // --dir beats the variable.
  EXPECT_EQ(box.run({"list", "--dir", (box.root / "home").string()}).out,
            "赛道目录：" + (box.root / "home").string() + "\n（目录里还没有 .race 文件）\n");
  // Neither: tracks in the data folder, even before it exists.
  const fs::path data_tracks = box.data_dir() / "tracks";
  // This must run before the folder is created below: it shows that a missing data folder is
  // listed as empty.
  EXPECT_EQ(box.run({"list"}, no_env).out, "赛道目录：" + data_tracks.string() + "\n（目录里还没有 .race 文件）\n");
  EXPECT_FALSE(fs::exists(box.data_dir())) << "resolution must not create folders";
  fs::create_directories(data_tracks);
  fs::copy_file(box.track("室内8门.race"), data_tracks / "室内8门.race");
  // 8门 is only part of a name. It is accepted because one track alone contains it, unlike the
  // ambiguous 室内 in the error table.
  CliRun found = box.run({"show", "8门"}, no_env);
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(found.out.rfind("赛道文件：" + (data_tracks / "室内8门.race").string() + "（", 0), 0u);
}

TEST(Tools, StatusWordsAndInstallWhenReady) {
  CliSandbox box;
  // tools without a subcommand means status; the upper-case word below gives the same report.
  CliRun status = box.run({"tools"});
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out.rfind("\n=== 视频组件（ffmpeg / ffprobe） ===\n  ffmpeg    ", 0), 0u) << status.out;
  EXPECT_EQ(box.run({"tools", "STATUS"}).out, status.out);
  CliRun install = box.run({"tools", "install"});
  // PATH is passed on, so the outcome depends on the machine running the test. The status report
  // decides which result of install to expect: success with the same report repeated, or a failure
  // because winget is absent.
  if (status.out.find("结论：采样 / 测试可用") != std::string::npos) {
    // Both tools are found already: nothing is installed.
    EXPECT_EQ(install.code, 0);
    EXPECT_EQ(install.out, "  安装完成\n" + status.out);
  } else {
    EXPECT_EQ(install.code, 1);
    EXPECT_NE(install.err.find("本机没有 winget"), std::string::npos) << install.err;
  }
}

}  // namespace
}  // namespace qx
