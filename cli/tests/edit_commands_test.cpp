// The commands that change a track (set, unsample, retag), run as the real
// binary: their report lines, what reaches the file, and that every failure,
// dry run and rehearsal leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <regex>

#include "cli/report.h"
#include "cli/tests/cli_runner.h"
#include "host/cache.h"
#include "track/track_file.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliSandbox;
using testing::read_file;
using testing::write_file;

const std::string kTrack = "室内6门.race";

// The size is checked first: the subtraction is unsigned and would wrap around when the text is
// shorter than the ending.
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Loads the file through the library rather than comparing text, so the tests see the values a
// later reader gets. A failed load is recorded and gives an empty Track, so a test that goes on to
// index its gates depends on the load having worked.
Track reload(const fs::path& p) {
  Result<Track> t = load_track(p.string());
  EXPECT_TRUE(t.ok()) << t.error();
  return t.ok() ? t.value() : Track{};
}

// Gives one entry per sample, not per set: a set with a cross and an after frame appears twice. A
// gate without a pool gives an empty list.
std::vector<double> set_indexes(const Track& t, const std::string& id) {
  std::vector<double> out;
  auto it = t.samples.find(id);
  if (it != t.samples.end())
    for (const Sample& s : it->second) out.push_back(s.setIndex);
  return out;
}

TEST(SetCommand, FailuresWriteNothing) {
  CliSandbox box;
  const std::string before = read_file(box.track(kTrack));
  const std::string hint = "（用 qx-cli params <赛道> 看全部）";
  // Each entry holds the arguments after "set" and the full message. The range cases lie just
  // outside a limit, such as 11 for 1 ~ 10 and -501 for -500 ~ 500. In the second case a valid
  // change precedes the bad one, so the unchanged file shows that nothing is applied in part.
  // Names are case sensitive, and a refused switch value is echoed in lower case while a refused
  // gateOrder value is echoed as typed.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"室内6门"}, "至少要给一个「参数=值」，例如：qx-cli set 室内6门.race crossThreshold=0.78 --gate 2"},
      {{"室内6门", "crossThreshold=0.7", "oops"}, "参数格式应为「名称=值」，收到「oops」"},
      {{"室内6门", "=0.7"}, "参数格式应为「名称=值」，收到「=0.7」"},
      {{"室内6门", "CrossThreshold=0.7"},
       "不认识的参数「CrossThreshold」。常用：crossThreshold、leadMargin、beforeCeiling、afterCeiling、exitMargin、crossOffsetMs…" + hint},
      {{"室内6门", "confirmFrames=11"}, "参数 confirmFrames 的范围是 1 ~ 10，收到「11」"},
      {{"室内6门", "crossOffsetMs=-501"}, "参数 crossOffsetMs 的范围是 -500 ~ 500，收到「-501」"},
      {{"室内6门", "crossThreshold=0.99"}, "参数 crossThreshold 的范围是 0.1 ~ 0.98，收到「0.99」"},
      {{"室内6门", "crossThreshold=abc"}, "参数 crossThreshold 需要一个数字，收到「abc」"},
      {{"室内6门", "sequenceMode=Maybe"}, "参数 sequenceMode 只接受 开/关（true/false、1/0、on/off），收到「maybe」"},
      {{"室内6门", "eventPeak=peak"}, "参数 eventPeak 只接受 lead / cross，收到「peak」"},
      {{"室内6门", "gateOrder=Free"}, "参数 gateOrder 只接受 strict / free，收到「Free」"},
      {{"室内6门", "cols=40", "--gate", "2"}, "cols（签名列数）是赛道通用参数，不能按门单独设置"},
      {{"室内6门", "crossThreshold=0.7", "--gate", "门9"}, "找不到门「门9」。现有：1.起点、2.门2、3.终点、4.备用门"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"set"};
    full.insert(full.end(), args.begin(), args.end());
    CliRun r = box.run(full);
    EXPECT_EQ(r.code, 1) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err, "\n错误：" + message + "\n");
  }
  // Checked once after the loop: a write by one of the cases would still show here.
  EXPECT_EQ(read_file(box.track(kTrack)), before);
  // A refused command must leave neither a half-written temporary file nor a backup beside the
  // track.
  for (const auto& e : fs::directory_iterator(box.tracks))
    EXPECT_TRUE(e.path().extension() != ".tmp" && e.path().extension() != ".bak") << e.path();
}

TEST(SetCommand, AllGatesAndTheTrackDefault) {
  CliSandbox box;
  CliRun r = box.run({"set", "室内6门", "crossThreshold=0.78"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Read after the run, because the report gives the size of the file as written, not as it was.
  const std::string size = format_size(static_cast<double>(fs::file_size(box.track(kTrack))));
  // Without --gate a per-gate parameter goes to the four gates and to the track default. Saving
  // also gives 备用门, which had no pool, one derived from its templates; the report has to mention
  // this extra change.
  EXPECT_EQ(box.normalized(r.out), "  穿门阈值（crossThreshold）：0.55 → 0.78 · 全部 4 个门 + 赛道默认值\n"
                                   "  采样池补齐：备用门（按门模板折算，无缩略图）\n"
                                   "\n已写回：<ROOT>/tracks/室内6门.race（" + size + "）\n");
  Track t = reload(box.track(kTrack));
  EXPECT_EQ(t.sim.crossThreshold, 0.78);
  // Gates hold their own values, so the new threshold must reach them as well as the track
  // default.
  for (const Gate& g : t.gates) EXPECT_EQ(g.sim.crossThreshold, 0.78) << g.label;
  // The pool made for 备用门 is a single sample in set 0.
  EXPECT_EQ(set_indexes(t, "g4"), std::vector<double>{0});
}

TEST(SetCommand, ChangeLinesAndStoredValues) {
  CliSandbox box;
  // The changes apply from left to right. 2.6 rounds to 3 frames, an empty value for leadMargin
  // counts as 0, and the repeated crossOffsetMs starts from the value just set, hence 0 → 10 and
  // then 10 → 20. aspect and learnGapSeconds belong to the track and are accepted beside --gate,
  // unlike cols, which is refused with it.
  CliRun r = box.run({"set", "室内6门", "confirmFrames=2.6", "sequenceMode=YES", "aspect=16:9", "learnGapSeconds=0.34",
                      "crossOffsetMs=10", "crossOffsetMs=20", "leadMargin=", "eventPeak=cross", "--gate", "终点"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Cuts the report before the pool line, leaving only the change lines.
  const std::string lines = r.out.substr(0, r.out.find("  采样池补齐"));
  EXPECT_EQ(lines,
            "  确认帧数（confirmFrames）：2 → 3 · 门「终点」\n"
            "  顺序判定（sequenceMode）：关 → 开 · 门「终点」\n"
            "  取景比例（aspect）：4:3 → 16:9 · 赛道\n"
            "  采样侧翼空档（learnGapSeconds）：0.3 → 0.34 · 赛道\n"
            "  穿门补偿（crossOffsetMs）：0 → 10 · 门「终点」\n"
            "  穿门补偿（crossOffsetMs）：10 → 20 · 门「终点」\n"
            "  领先余量（leadMargin）：0.06 → 0 · 门「终点」\n"
            "  穿门时刻取帧（eventPeak）：lead → cross · 门「终点」\n");
  Track t = reload(box.track(kTrack));
  const Gate& g3 = t.gates[2];
  EXPECT_EQ(g3.sim.confirmFrames, 3u);
  EXPECT_TRUE(g3.sim.sequenceMode);
  // The later of the two assignments is the one stored.
  EXPECT_EQ(g3.sim.crossOffsetMs, 20);
  EXPECT_EQ(g3.sim.leadMargin, 0);
  // The stored field is a flag: the word cross becomes true.
  EXPECT_TRUE(g3.sim.eventPeak);
  EXPECT_EQ(t.gates[0].sim.confirmFrames, 2u) << "other gates keep their values";
  EXPECT_EQ(t.aspect, Aspect::ratio_16_9);
  // The report shows 0.34 as typed, but the value comes back as 0.3 after saving and loading. The
  // change line is therefore no proof of the stored precision.
  EXPECT_EQ(t.learnGapSeconds, 0.3);
}

TEST(SetCommand, TrackCommonWithoutGate) {
  CliSandbox box;
  // Both parameters are common to the track, so their lines end in 赛道 and no gates are counted.
  // 1500.4 is rounded to 1500 before it is reported and stored.
  CliRun r = box.run({"set", "室内6门", "cols=40", "maxCrossMs=1500.4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("  采样池")),
            "  签名列数（cols）：24 → 40 · 赛道\n  最长穿门（maxCrossMs）：1200 → 1500 · 赛道\n");
  Track t = reload(box.track(kTrack));
  EXPECT_EQ(t.sim.cols, 40u);
  EXPECT_EQ(t.sim.maxCrossMs, 1500);
}

TEST(SetCommand, DryRunBackupAndOut) {
  CliSandbox box;
  const std::string before = read_file(box.track(kTrack));
  // --backup is given on purpose: a dry run must win over it.
  CliRun dry = box.run({"set", "室内6门", "crossThreshold=0.7", "--dry-run", "--backup"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(ends_with(dry.out, "\n（dry-run：参数校验通过，未写盘）\n")) << dry.out;
  EXPECT_EQ(read_file(box.track(kTrack)), before);
  // The sandbox starts with six files, so a seventh would be a leftover of the dry run.
  size_t entries = 0;
  for (auto it = fs::directory_iterator(box.tracks); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 6u) << "a dry run creates no backup and no temporary file";

  // With --out the changed track goes to another file and the source stays as it was. The backup
  // check below relies on that, since it compares with the bytes read at the start.
  CliRun out = box.run({"set", "室内6门", "crossThreshold=0.7", "--out", (box.root / "copy.race").string()});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(read_file(box.track(kTrack)), before);
  EXPECT_EQ(reload(box.root / "copy.race").sim.crossThreshold, 0.7);
  EXPECT_NE(out.out.find("\n已写回：" + (box.root / "copy.race").string() + "（"), std::string::npos);

  CliRun backup = box.run({"set", "室内6门", "crossThreshold=0.7", "--backup"});
  ASSERT_EQ(backup.code, 0) << backup.err;
  std::smatch m;
  const std::string text = box.normalized(backup.out);
  // The backup name ends in a time stamp of eight and six digits that cannot be known in advance,
  // so the expression captures the name. The root is normalized first, which keeps the random path
  // out of the expression.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("  已备份原文件：<ROOT>/tracks/(室内6门\\.race\\.\\d{8}-\\d{6}\\.bak)\n")))
      << text;
  // The backup must hold the bytes from before the change, so it has to be made ahead of the
  // write.
  EXPECT_EQ(read_file(box.tracks / m[1].str()), before);
  EXPECT_EQ(reload(box.track(kTrack)).sim.crossThreshold, 0.7);
}

TEST(UnsampleCommand, ChecksComeFirst) {
  CliSandbox box;
  const std::string before = read_file(box.track(kTrack));
  // --set counts from 0 while the messages count from 1: --set 1 is reported as set 2, and the
  // existing sets 1、3 are indexes 0 and 2. A value that is no number is treated like a missing
  // one. --clear with --set is refused as a conflict before --yes is asked for. With --gate all,
  // one gate lacking the set fails the whole command.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--set", "0"}, "请用 --gate 指定要删采样的门"},
      {{"--gate", "2"}, "请指定 --set <套号，从 0 起> 删一套，或用 --clear 清空该门采样池与模板"},
      {{"--gate", "2", "--set", "x"}, "请指定 --set <套号，从 0 起> 删一套，或用 --clear 清空该门采样池与模板"},
      {{"--gate", "2", "--set", "0", "--clear"}, "--clear 与 --set 不能同时用：一个是清空整门，一个是只删一套"},
      {{"--gate", "2", "--clear"}, "--clear 会同时删掉采样池与门模板（不可恢复），确认请加 --yes"},
      {{"--gate", "2", "--set", "1"}, "门「门2」没有第 2 套，现有：1、3"},
      {{"--gate", "all", "--set", "2"}, "门「起点」没有第 3 套，现有：1、2"},
      {{"--gate", "点", "--set", "0"}, "找不到门「点」。现有：1.起点、2.门2、3.终点、4.备用门"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"unsample", "室内6门"};
    full.insert(full.end(), args.begin(), args.end());
    CliRun r = box.run(full);
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.err, "\n错误：" + message + "\n");
  }
  // The case with all gates matters here: no gate may be changed when one of them fails the check.
  EXPECT_EQ(read_file(box.track(kTrack)), before);
}

TEST(UnsampleCommand, RemovesSetsAndRebuildsTemplates) {
  CliSandbox box;
  // Sets 0 and 2: removing 0 leaves set 2, whose cross and after frames become the templates.
  CliRun r = box.run({"unsample", "室内6门", "--gate", "门2", "--set", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n已写回")),
            "  门2（剩 1 套 · 模板 前0/穿1/出1）\n  采样池补齐（其它门）：备用门\n");
  Track t = reload(box.track(kTrack));
  // The remaining set keeps its index 2; removal does not renumber. The value appears twice
  // because the set has a cross and an after sample.
  EXPECT_EQ(set_indexes(t, "g2"), (std::vector<double>{2, 2}));
  EXPECT_EQ(t.gates[1].signatures.cross.size(), 1u);
  EXPECT_EQ(t.gates[1].signatures.after.size(), 1u);

  // The only set with a cross frame goes: pool and templates go with it.
  r = box.run({"unsample", "室内6门", "--gate", "终点", "--set", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "  终点（剩下的样本没有穿门帧，采样池与模板一并清空）");
  t = reload(box.track(kTrack));
  // The pool's entry is gone from the map, not left behind as an empty list.
  EXPECT_FALSE(t.samples.count("g3"));
  EXPECT_TRUE(t.gates[2].signatures.cross.empty());

  // The last set of a pool.
  r = box.run({"unsample", "室内8门", "--gate", "1", "--set", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "  单门（删掉最后一套，采样池与模板一并清空）");
}

TEST(UnsampleCommand, ClearNeedsYesExceptForADryRun) {
  CliSandbox box;
  const std::string before = read_file(box.track(kTrack));
  // A dry run cannot lose data, so --clear is accepted without --yes, while the same command for a
  // real write is refused.
  CliRun dry = box.run({"unsample", "室内6门", "--gate", "起点", "--clear", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "  起点（清空采样池与模板）\n  采样池补齐（其它门）：备用门\n\n（dry-run：未写盘）\n");
  EXPECT_EQ(read_file(box.track(kTrack)), before);

  // Must run before the real write below: saving gives 备用门 a pool, and there would then be
  // something to remove. With nothing changed, the report has no line about filled pools either.
  CliRun skip = box.run({"unsample", "室内6门", "--gate", "备用门", "--set", "0", "--dry-run"});
  EXPECT_EQ(skip.out, "  门「备用门」本来就没有采样池，跳过\n\n（dry-run：未写盘）\n");

  // The real run needs --yes. The backup is the one way back, since clearing removes the pool and
  // the templates together.
  CliRun clear = box.run({"unsample", "室内6门", "--gate", "起点", "--clear", "--yes", "--backup"});
  ASSERT_EQ(clear.code, 0) << clear.err;
  EXPECT_NE(clear.out.find("  已备份原文件："), std::string::npos);
  Track t = reload(box.track(kTrack));
  EXPECT_FALSE(t.samples.count("g1"));
  EXPECT_TRUE(t.gates[0].signatures.cross.empty());
  EXPECT_TRUE(t.gates[0].signatures.before.empty());
}

// Sets up two videos with known cache ids and a track whose samples and marks point to them in
// different ways. The setup runs anew for each test, in a sandbox of its own.
class RetagCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    videos = box.root / "videos";
    fs::create_directory(videos);
    write_file(videos / "heat1.mp4", "one");
    write_file(videos / "heat2.ts", "two!");
    // The times must be fixed before the command scans the folder, because they go into the ids it
    // computes.
    testing::set_mtime(videos / "heat1.mp4", 1700000000);
    testing::set_mtime(videos / "heat2.ts", 1700000100);
    // The 3 and 4 are the byte counts of "one" and "two!" written above, and the times are those
    // just set. Changing a content or a time without these arguments would make the ids stop
    // matching.
    id1 = host::hash_cache_id((videos / "heat1.mp4").string(), 3, 1700000000);
    id2 = host::hash_cache_id((videos / "heat2.ts").string(), 4, 1700000100);
    const std::string sig = R"("signature":{"cols":4,"rows":3,"gray":[1,2,3,4,5,6,7,8,9,10,11,12]})";
    const std::string p1 = (videos / "heat1.mp4").string();
    // Differs from the real path in case only, to check that such a path still finds its file.
    std::string upper = (videos / "HEAT1.MP4").string();
    // Of the five samples, two carry id1 as cacheId, one has id2 inside its videoId, one names an
    // unknown file and one has no source. Of the four marks, one has only the upper-case path, one
    // is complete, one has id2 inside its name and one names a file that is gone. So three samples
    // and two marks can be repaired.
    write_file(box.track("retag.race"),
               R"({"name":"补标","gates":[{"id":"g1","label":"起点","enabled":true},{"id":"g2","label":"二门","enabled":true}],
"samples":{"g1":[
 {"phase":"cross","setIndex":1,"cacheId":")" + id1 + R"(",)" + sig + R"(},
 {"phase":"before","setIndex":1,"cacheId":")" + id1 + R"(",)" + sig + R"(},
 {"phase":"cross","setIndex":0,"videoId":")" + id2 + R"(.mp4",)" + sig + R"(},
 {"phase":"cross","setIndex":2,"videoId":"unknown.mp4",)" + sig + R"(},
 {"phase":"cross","setIndex":2,)" + sig + R"(}]},
"crossMarks":{"g2":[
 {"mediaTime":1.5,"videoPath":")" + upper + R"(",)" + sig + R"(},
 {"mediaTime":2.3,"videoPath":")" + p1 + R"(","cacheId":")" + id1 + R"(","videoName":"heat1.mp4",)" + sig + R"(},
 {"mediaTime":3,"videoName":")" + id2 + R"(.mp4",)" + sig + R"(},
 {"mediaTime":4,"videoName":"gone.mp4",)" + sig + R"(}]}})");
  }

  CliSandbox box;
  fs::path videos;
  std::string id1, id2;
};

TEST_F(RetagCommand, RehearsesThenApplies) {
  const std::string before = read_file(box.track("retag.race"));
  CliRun missing = box.run({"retag", "retag"});
  // A missing --video-dir is a usage error, so the status is 2 and not 1.
  EXPECT_EQ(missing.code, 2);

  CliRun dry = box.run({"retag", "retag", "--video-dir", videos.string()});
  ASSERT_EQ(dry.code, 0) << dry.err;
  // Samples are grouped by gate and set and shown in set order: index 0 is 第 1 套 with one frame,
  // index 1 is 第 2 套 with two. The complete mark at 2.3 seconds is not listed. The three sources
  // without a match are counted by name and left alone. The text is kept in a variable because the
  // run with --apply must start with the same report.
  const std::string report = "赛道：补标\n"
                             "视频目录：" + videos.string() + "（扫描到 2 个视频，缓存存在 0 个）\n"
                             "样本：3 / 5 条需要补原片信息\n"
                             "标记：2 / 4 条需要补原片信息\n"
                             "  起点 第 1 套 · 1 帧 ← heat2.ts（缓存 " + id2 + "）\n"
                             "  起点 第 2 套 · 2 帧 ← heat1.mp4（缓存 " + id1 + "）\n"
                             "  二门 标记 0:01.50 ← heat1.mp4（缓存 " + id1 + "）\n"
                             "  二门 标记 0:03.00 ← heat2.ts（缓存 " + id2 + "）\n"
                             "认不出原片的来源：unknown.mp4（1 条）、(无来源)（1 条）、gone.mp4（1 条）\n"
                             "  提示：确认 --video-dir 指向采样视频目录；文件改名 / 大小 / 修改时间变化后缓存 id 会变。\n";
  EXPECT_EQ(dry.out, report + "\n（预演，未写盘；确认无误后加 --apply）\n");
  // Without --apply the command only rehearses, so the file must not differ by a byte.
  EXPECT_EQ(read_file(box.track("retag.race")), before);

  // Only the examined gates count.
  CliRun one = box.run({"retag", "retag", "--video-dir", videos.string(), "--gate", "二门"});
  // The samples belong to 起点, so limiting the run to 二门 changes both numbers of the sample line to
  // 0, not just the first.
  EXPECT_NE(one.out.find("样本：0 / 0 条需要补原片信息\n标记：2 / 4 条"), std::string::npos) << one.out;

  CliRun apply = box.run({"retag", "retag", "--video-dir", videos.string(), "--apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(apply.out.substr(0, report.size()), report);
  EXPECT_NE(apply.out.find("  已备份原文件："), std::string::npos);
  Track t = reload(box.track("retag.race"));
  const std::vector<Sample>& pool = t.samples.at("g1");
  // Only the id was stored for this sample; the path comes from the scanned file with that id.
  EXPECT_EQ(pool[0].videoPath, (videos / "heat1.mp4").string());
  EXPECT_EQ(pool[2].cacheId, id2);
  EXPECT_EQ(pool[2].videoPath, (videos / "heat2.ts").string());
  // A source that was not recognized stays without a path; nothing is guessed.
  EXPECT_FALSE(pool[3].videoPath.has_value());
  const std::vector<CrossMark>& marks = t.crossMarks.at("g2");
  // The upper-case path is replaced by the spelling of the scanned file, and the missing name and
  // id are filled in beside it.
  EXPECT_EQ(marks[0].videoPath, (videos / "heat1.mp4").string());
  EXPECT_EQ(marks[0].videoName, "heat1.mp4");
  EXPECT_EQ(marks[0].cacheId, id1);
  // The old name was the cache file's, so it is replaced by the name of the original video.
  EXPECT_EQ(marks[2].videoName, "heat2.ts");

  // Nothing left to fix: the file is not touched again.
  const std::string fixed = read_file(box.track("retag.race"));
  CliRun again = box.run({"retag", "retag", "--video-dir", videos.string(), "--apply"});
  // The two samples and one mark without a known source still exist, yet the count is 0: only
  // records that can be repaired are counted. That is what lets a repeated run end without
  // writing.
  EXPECT_NE(again.out.find("样本：0 / 5 条需要补原片信息\n标记：0 / 4 条需要补原片信息\n"), std::string::npos);
  EXPECT_TRUE(ends_with(again.out, "\n没有需要补的记录，文件未改动。\n")) << again.out;
  EXPECT_EQ(read_file(box.track("retag.race")), fixed);
}

}  // namespace
}  // namespace qx
