// The judging chain end to end on real video: a generated course recording
// encoded with libx264, a track without templates, sampling at the first lap's
// crossings, then test and run judging every later crossing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "json/json.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Outcome of one qx-cli run; code stays -1 when the program could not be started or left no exit
// status, so it equals none of the statuses tested here.
struct CliRun {
  int code = -1;
  std::string out, err;
};

// Shared ground for the chain tests. The suite loads the truth files once, each test gets an empty
// folder, and cli() runs the real binary against tracks written there. Steps hand their results on
// through the track file: sample stores templates in it, and later test or run calls read them
// back.
class JudgingChain : public ::testing::Test {
 protected:
  // Videos are made once per build folder; every test works in its own folder
  // so tests can run side by side.
  static inline const fs::path videos_ = QX_COURSE_VIDEOS;
  // Ground truth for the single-lane and the four-lane recording: frame rate, and crossing times
  // by lane and gate. Filled before the first test and only read after that.
  static inline json::Value single_, quad_;
  fs::path work_;

  // A missing file reads as empty text, which is not JSON, so it is reported here by name. The
  // check does not stop the suite.
  static json::Value load_info(const std::string& name) {
    json::ParseResult p = json::parse(read(videos_ / name));
    EXPECT_TRUE(p.ok) << name;
    return p.value;
  }

  static void SetUpTestSuite() {
    single_ = load_info("course.json");
    quad_ = load_info("quad.json");
  }

  // Process id plus test name keep parallel runs apart. The folder is cleared first because an
  // interrupted run may have left one under a reused process id.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::temp_directory_path() / ("qx-judging-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(work_);
    fs::create_directories(work_ / "data");
  }
  void TearDown() override { fs::remove_all(work_); }

  // Runs qx-cli with a private data folder and no tracks folder but --dir.
  CliRun cli(std::vector<std::string> args) {
    // Starts from this process's whole environment, so PATH still leads to the same tools; only
    // the data folder and the time zone are replaced.
    platform::Environment env = platform::Environment::current();
    env.set("LOCALAPPDATA", (work_ / "data").string());
    env.set("TZ", "UTC");
    // The command holds a pointer to env, so env has to live until capture returns.
    platform::Command cmd{QX_CLI_PATH, std::move(args), &env};
    cmd.err = platform::Stdio::pipe;
    auto r = platform::capture(cmd);
    CliRun out;
    if (!r.ok()) return out;
    out.code = r->status.code.value_or(-1);
    out.out = r->out;
    out.err = r->err;
    return out;
  }

  // Reads bytes without newline translation, so comparing a track before and after a command is
  // exact. A file that cannot be opened gives an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The temporary stream closes at the end of the statement, so the text has left its buffer
  // before a following cli() call opens the file.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  // A course of three gates, as a user sets it up before sampling.
  static std::string course_track(const std::string& name, const std::string& gates_json, const std::string& extra = "") {
    // The parts are pasted in unescaped: name must need no JSON escaping, and extra has to bring
    // its own leading comma, as the crossMarks text in the run test does.
    return "{\"name\":\"" + name + "\",\"version\":13,\"gates\":" + gates_json + extra + "}";
  }
  // Swapping changes the list order only. Each id keeps its label, so sampling by id still gives
  // every gate its own pictures.
  static std::string three_gates(bool swapped = false) {
    std::string g1 = R"({"id":"g1","label":"起点门","kind":"both","enabled":true})";
    std::string g2 = R"({"id":"g2","label":"二号门","kind":"middle","enabled":true})";
    std::string g3 = R"({"id":"g3","label":"三号门","kind":"middle","enabled":true})";
    return "[" + g1 + "," + (swapped ? g3 + "," + g2 : g2 + "," + g3) + "]";
  }

  // Crossing times (seconds) of one lane and gate.
  static std::vector<double> crossings(const json::Value& video, int lane, int gate) {
    // Lanes count from 1 and gates from 0: lane 1, gate 0 reads lanes[0] and keeps the crossings
    // of the gate the tracks call g1.
    std::vector<double> out;
    for (const json::Value& c : video.find("lanes")->items[lane - 1].find("crossings")->items)
      if (c.find("gate")->number == gate) out.push_back(c.find("t")->number);
    return out;
  }

  // A score as the reports write it (three decimals, no trailing zeros).
  static std::string format_three(double x) {
    // Rounds half up, then lets the stream drop trailing zeros: 0.12345 becomes floor(123.95) /
    // 1000 = 0.123. The stream prints six significant digits, so all three decimals survive only
    // below 1000.
    std::ostringstream s;
    s << std::floor(x * 1000 + 0.5) / 1000;
    return s.str();
  }

  // Default stream format: six significant digits and no trailing zeros, so 2.0 gives "2". The
  // mark-shifting step in the run test depends on that.
  std::string fmt(double t) {
    std::ostringstream s;
    s << t;
    return s.str();
  }

  // Samples every gate (by id) at its first crossing in lane 1 of the single video.
  void sample_all(const fs::path& track, const fs::path& video, const json::Value& info) {
    // The runs go one after another because each adds its templates to the same track file. A
    // failed assertion leaves this helper, not the test that called it.
    for (int g = 0; g < 3; ++g) {
      CliRun r = cli({"sample", track.string(), "--video", video.string(), "--gate", "g" + std::to_string(g + 1), "--at",
                   fmt(crossings(info, 1, g)[0]), "--no-thumb"});
      ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
  }
};


TEST_F(JudgingChain, SampleThenTestFindsEveryLaterCrossing) {
  fs::path track = work_ / "chain.race";
  write(track, course_track("链路", three_gates()));
  fs::path video = videos_ / "course.mp4";

  // Before any sampling no gate has templates, so test has nothing to judge and must fail with a
  // hint instead of reporting zero hits.
  CliRun none = cli({"test", track.string(), "--video", video.string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("没有可测的门：所有门都缺穿门模板（先采样，或用 --gate 换一个门）"), std::string::npos) << none.err;

  // The dry run decodes and validates but must leave the track byte for byte as it was; otherwise
  // the sampling below would start from a changed file.
  std::string before = read(track);
  CliRun dry = cli({"sample", track.string(), "--video", video.string(), "--gate", "1", "--at", "2", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("（dry-run：抽帧与校验都通过，未写盘）"), std::string::npos);
  EXPECT_EQ(read(track), before);

  sample_all(track, video, single_);
  CliRun test = cli({"test", track.string(), "--video", video.string(), "--json"});
  ASSERT_EQ(test.code, 0) << test.err;
  json::ParseResult doc = json::parse(test.out);
  ASSERT_TRUE(doc.ok) << test.out;
  const auto& results = doc.value.find("results")->items;
  ASSERT_EQ(results.size(), 3u);
  // Length of one frame in milliseconds, 33.3 at 30 frames a second. A crossing can be placed no
  // finer than that, so it is the allowed error.
  const double frame_ms = 1000.0 / single_.find("fps")->number;
  for (int g = 0; g < 3; ++g) {
    std::vector<double> truth = crossings(single_, 1, g);
    const auto& hits = results[g].find("hits")->items;
    // The counts must agree exactly, so a false hit fails as surely as a missed crossing. The
    // crossing used for sampling counts too. The assertion also guards the indexing below.
    ASSERT_EQ(hits.size(), truth.size()) << "gate " << g + 1 << ": " << json::write_pretty(results[g]);
    for (size_t i = 0; i < truth.size(); ++i)
      EXPECT_LE(std::fabs(hits[i].find("atMs")->number - truth[i] * 1000), frame_ms + 1e-6)
          << "gate " << g + 1 << " crossing " << i;
  }
}

TEST_F(JudgingChain, DumpAndTraceOfAScannedRange) {
  fs::path track = work_ / "dump.race";
  // A gate id holding a quote and a control character must still give JSON lines.
  write(track, course_track("逐帧", R"([{"id":"g\"1\u0001","label":"起点门","kind":"both","enabled":true}])"));
  fs::path video = videos_ / "course.mp4";
  // The gate is picked by its number in the list here, which avoids passing its awkward id on the
  // command line.
  CliRun s = cli({"sample", track.string(), "--video", video.string(), "--gate", "1", "--at", "2", "--no-thumb"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;
  fs::path dump = work_ / "scores.jsonl";
  CliRun t = cli({"test", track.string(), "--video", video.string(), "--from", "13", "--to", "15", "--trace", "14",
                  "--dump-scores", dump.string()});
  ASSERT_EQ(t.code, 0) << t.err;
  // The recording has 30 frames a second, so a scan from 13 s begins at frame 13 * 30 = 390.
  EXPECT_NE(t.out.find("帧时间：使用 ffprobe 真实 pts（全片 1200 帧，从第 390 帧起算）"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("逐帧分数已写入：" + dump.string() + "（60 帧）"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("=== 逐帧分数（--trace） ==="), std::string::npos);
  // The lines keep their order, though the scan starts before ffprobe's pass ends.
  const size_t times_line = t.out.find("帧时间："), opened = t.out.find("逐帧分数导出到：" + dump.string() + "\n");
  EXPECT_LT(t.out.find("赛道："), times_line);
  EXPECT_LT(times_line, opened);
  EXPECT_LT(opened, t.out.find("逐帧分数已写入："));
  EXPECT_NE(t.out.find("  1 号通道 · 起点门（31 帧）"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("命中 1：0:14.0"), std::string::npos) << t.out;

  std::ifstream in(dump);
  std::string line;
  size_t lines = 0;
  // Stays -1 if the dump is empty, so a missing first line cannot pass for a time.
  double first = -1;
  while (std::getline(in, line)) {
    json::ParseResult p = json::parse(line);
    ASSERT_TRUE(p.ok) << line;
    // The parsed id must be the real quote and control character again, which shows that the dump
    // escaped both.
    EXPECT_EQ(p.value.find("gateId")->text, "g\"1\x01");
    if (lines == 0) first = p.value.find("ptsMs")->number;
    ++lines;
  }
  // From 13 s to 15 s at 30 frames a second is 60 frames, 390 to 449; the frame at 15 s itself is
  // left out.
  EXPECT_EQ(lines, 60u);
  EXPECT_EQ(first, 13000);

  // A dump file that cannot be made fails after the frame-time line, with nothing scanned.
  CliRun bad = cli({"test", track.string(), "--video", video.string(), "--dump-scores",
                    (work_ / "missing" / "scores.jsonl").string()});
  // The folder "missing" is never created, so the dump cannot be opened. Without --from the
  // frame-time line starts at frame 0.
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("创建逐帧分数文件失败："), std::string::npos) << bad.err;
  EXPECT_NE(bad.out.find("帧时间：使用 ffprobe 真实 pts（全片 1200 帧，从第 0 帧起算）"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find("逐帧分数导出到"), std::string::npos) << bad.out;
}

TEST_F(JudgingChain, SamplingAVideoOfUnknownLengthKeepsItsWindows) {
  fs::path track = work_ / "nodur.race";
  write(track, course_track("未知时长", three_gates()));
  // The probe cannot tell this file's length; the windows around 6 s must still
  // be planned there rather than squeezed into the first 0.05 s.
  CliRun r = cli({"sample", track.string(), "--video", (videos_ / "nodur.mkv").string(), "--gate", "g2", "--at", "6",
                  "--no-thumb"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // An unknown length is shown as zero, so the report must not be read as saying the video is
  // empty.
  EXPECT_NE(r.out.find("约 0:00.00"), std::string::npos) << r.out;
  // The plan adds up to 27 + 5 + 27 = 59 frames, and all of them have to be drawn, which fails if
  // the windows are clamped to a length of zero.
  EXPECT_NE(r.out.find("计划 59 帧，抽到 59 帧（进门前 27 / 穿门 5 / 出门 27，穿门实际 5）"), std::string::npos) << r.out;
  // With no known length to compare against, a time far past the end shows up as a window that
  // yields no frames: 600 s is the 10:00.00 in the message.
  CliRun past = cli({"sample", track.string(), "--video", (videos_ / "nodur.mkv").string(), "--gate", "g2", "--at",
                     "600", "--no-thumb"});
  EXPECT_EQ(past.code, 1);
  EXPECT_NE(past.err.find("时刻 10:00.00 没有抽到任何帧：检查视频能否正常解码"), std::string::npos) << past.err;
}

TEST_F(JudgingChain, RunTimesLapsAndChecksOrderAndMarks) {
  fs::path track = work_ / "run.race";
  fs::path video = videos_ / "course.mp4";
  // Consecutive start-gate crossings bound the laps, so three laps need at least four entries; the
  // loop below reads up to start[3].
  std::vector<double> start = crossings(single_, 1, 0);
  // Marks of the true crossings of the start gate, recorded against this video.
  std::string marks = ",\"crossMarks\":{\"g1\":[";
  for (size_t i = 0; i < start.size(); ++i)
    marks += std::string(i ? "," : "") + "{\"mediaTime\":" + fmt(start[i]) +
             ",\"videoName\":\"course.mp4\",\"signature\":{\"cols\":4,\"rows\":3,\"gray\":[0,0,0,0,0,0,0,0,0,0,0,0]}}";
  marks += "]}";
  // The marks go in before sampling, so the later --marks run also shows that sample keeps them
  // when it rewrites the track.
  write(track, course_track("跑圈", three_gates(), marks));
  sample_all(track, video, single_);

  CliRun run = cli({"run", track.string(), "--video", video.string(), "--laps", "3", "--marks", "--require-finish", "--json"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  json::ParseResult doc = json::parse(run.out);
  ASSERT_TRUE(doc.ok);
  const json::Value& lane = doc.value.find("results")->items.at(0);
  EXPECT_EQ(lane.find("status")->text, "finished");
  const auto& laps = lane.find("laps")->items;
  ASSERT_EQ(laps.size(), 3u);
  const double frame_ms = 1000.0 / single_.find("fps")->number;
  // A lap is the difference of two crossings, each of which may be off by one frame, hence twice
  // the single-crossing allowance.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_LE(std::fabs(laps[i].find("lapMs")->number - (start[i + 1] - start[i]) * 1000), 2 * frame_ms + 1e-6);
  EXPECT_TRUE(doc.value.find("marks")->find("passed")->boolean);
  EXPECT_TRUE(doc.value.find("passed")->boolean);

  // Text report of the same run.
  CliRun text = cli({"run", track.string(), "--video", video.string(), "--laps", "3"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("1 号通道 · 完赛"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("圈速 3/3"), std::string::npos) << text.out;

  // Marks one second off the truth fail the reconciliation and the run.
  std::string shifted = read(track);
  for (double t : start) {
    // Appending ".0" fits whole seconds only. Two marks exactly one second apart would also
    // confuse the search, since the first, once moved, would look like the second.
    std::string from = "\"mediaTime\": " + fmt(t) + ".0", to = "\"mediaTime\": " + fmt(t + 1) + ".0";
    size_t at = shifted.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    shifted.replace(at, from.size(), to);
  }
  write(track, shifted);
  CliRun bad = cli({"run", track.string(), "--video", video.string(), "--laps", "3", "--marks"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.find("错误："), std::string::npos);  // the verdict is on the output stream already
  // Every mark is now 1 s from its crossing, twice the tolerance of 0.50 s, so a run whose laps
  // are fine still fails.
  EXPECT_NE(bad.out.find("结论：不通过 —— 穿门标记对账不达标（容差 ±0.50s）"), std::string::npos) << bad.out;
}

TEST_F(JudgingChain, StrictOrderRefusesAnOutOfOrderPass) {
  fs::path track = work_ / "swapped.race";
  fs::path video = videos_ / "course.mp4";
  // The course is flown 1, 2, 3 but the track lists 1, 3, 2.
  write(track, course_track("换序", three_gates(true)));
  // Sampling goes by gate id, so the templates fit the gates despite the swapped list, and any
  // refusal comes from the order alone.
  sample_all(track, video, single_);
  CliRun run = cli({"run", track.string(), "--video", video.string(), "--laps", "3", "--json"});
  // Without --require-finish, refused passes and an unfinished lane do not change the exit status;
  // they are told in the report.
  ASSERT_EQ(run.code, 0) << run.err;
  json::ParseResult doc = json::parse(run.out);
  ASSERT_TRUE(doc.ok);
  const auto& rejected = doc.value.find("results")->items.at(0).find("rejected")->items;
  ASSERT_FALSE(rejected.empty());
  // After the start gate the list expects g3, but the flight reaches g2 first, so the first
  // refusal names g2 as the gate and g3 as the one due.
  EXPECT_EQ(rejected[0].find("gate")->text, "二号门");
  EXPECT_EQ(rejected[0].find("reason")->text, "顺序不符：应该先过「三号门」");
}

TEST_F(JudgingChain, QuadRunTimesEachLaneOnItsOwnSchedule) {
  fs::path track = work_ / "quad.race";
  write(track, course_track("四路", three_gates()));
  // Templates come from the single-lane recording of the same course.
  sample_all(track, videos_ / "course.mp4", single_);
  CliRun run = cli({"run", track.string(), "--video", (videos_ / "quad.mp4").string(), "--lanes", "4", "--laps", "3",
                 "--require-finish", "--json"});
  // Lane 4 does not finish, which under --require-finish makes the status 1. The JSON report must
  // still be complete on standard output.
  EXPECT_EQ(run.code, 1) << run.err;
  json::ParseResult doc = json::parse(run.out);
  ASSERT_TRUE(doc.ok) << run.out;
  const auto& lanes = doc.value.find("results")->items;
  ASSERT_EQ(lanes.size(), 4u);
  const double frame_ms = 1000.0 / quad_.find("fps")->number;
  for (int l = 1; l <= 3; ++l) {
    EXPECT_EQ(lanes[l - 1].find("status")->text, "finished") << "lane " << l;
    // The truth is taken per lane, so a lane timed with another lane's crossings would show wrong
    // laps unless both flew alike.
    std::vector<double> start = crossings(quad_, l, 0);
    const auto& laps = lanes[l - 1].find("laps")->items;
    ASSERT_EQ(laps.size(), 3u) << "lane " << l;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_LE(std::fabs(laps[i].find("lapMs")->number - (start[i + 1] - start[i]) * 1000), 2 * frame_ms + 1e-6);
  }
  // Lane 4 flew one lap and stopped.
  EXPECT_EQ(lanes[3].find("status")->text, "running");
  EXPECT_EQ(lanes[3].find("laps")->items.size(), 1u);
  EXPECT_EQ(doc.value.find("failures")->items.at(0).text, "4 号通道未完赛");
}

TEST_F(JudgingChain, ALearnedGateIsReportedByItsModelsScoreAgainstItsThreshold) {
  fs::path video = videos_ / "course.mp4";
  // A model without templates that reads two cells of a 4 x 3 grid: its score
  // is no similarity, and its threshold alone decides.
  auto track_with = [&](const std::string& threshold) {
    // The threshold is part of the file name, so the two variants do not overwrite each other. It
    // is also pasted into the JSON, so it must be written as a JSON number.
    fs::path track = work_ / ("model-" + threshold + ".race");
    write(track, course_track("模型", R"([{"id":"g1","label":"起点门","kind":"both","enabled":true,)"
                                      R"("sim":{"useLearned":true},"discriminator":{"cols":4,"rows":3,)"
                                      R"("weights":[0,0,0,0,0,1,1,0,0,0,0,0],"threshold":)" +
                                          threshold + "}}]"));
    return track;
  };
  // Out of reach: the closest frame is a model miss by the whole distance.
  CliRun far = cli({"test", track_with("50").string(), "--video", video.string(), "--json"});
  // Finding no hit is a result, not an error, so the status stays 0.
  ASSERT_EQ(far.code, 0) << far.err;
  json::ParseResult doc = json::parse(far.out);
  ASSERT_TRUE(doc.ok) << far.out;
  const json::Value& r = doc.value.find("results")->items.at(0);
  ASSERT_TRUE(r.find("hits")->items.empty());
  const json::Value* miss = r.find("miss");
  ASSERT_TRUE(miss && miss->is_object()) << json::write_pretty(r);
  // The best score of this first scan is reused below to choose a threshold that the same video
  // can reach.
  const double best = r.find("maxCross")->number;
  EXPECT_EQ(miss->find("why")->text, "model");
  EXPECT_EQ(miss->find("cross")->number, best);
  // The gap and the best score are each rounded to three decimals, so together they can be off by
  // 0.001; the rest is slack for floating point.
  EXPECT_NEAR(miss->find("gap")->number, 50 - best, 0.0015);
  EXPECT_EQ(miss->find("lead")->number, 0);
  EXPECT_EQ(miss->find("atMs")->number, r.find("maxCrossMs")->number);

  CliRun text = cli({"test", track_with("50").string(), "--video", video.string()});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("  模板 门模板（0 帧）· 学习模型判定 · 模型阈值 50\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  未命中 · 最高模型分 "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" / 阈值 50 差在 模型分低于阈值 · gap "), std::string::npos) << text.out;

  // Within reach of the best frames: hits show the model's score.
  std::ostringstream near;
  // 0.01 below the best score is far more than its rounding error of 0.0005, so at least the best
  // frame passes. The same text goes into the track and the expected report, so both show equal
  // digits.
  near << best - 0.01;
  CliRun hits = cli({"test", track_with(near.str()).string(), "--video", video.string()});
  ASSERT_EQ(hits.code, 0) << hits.err;
  EXPECT_NE(hits.out.find("· 模型分 " + format_three(best) + " / 阈值 " + near.str()), std::string::npos) << hits.out;
  // Confidence and lead belong to template judging and must not appear beside a model's score.
  EXPECT_EQ(hits.out.find("置信度"), std::string::npos) << hits.out;
  EXPECT_EQ(hits.out.find("领先"), std::string::npos) << hits.out;
}

TEST_F(JudgingChain, BadSetTimesAndDumpTargetsChangeNothing) {
  fs::path track = work_ / "guard.race";
  write(track, course_track("防护", three_gates()));
  fs::path video = videos_ / "course.mp4";
  // The track gets further names: a symbolic link, a hard link and a path through "sub/..".
  // Opening any of them for writing would empty the track. Comparing path text misses these, and
  // resolving links still misses the hard link. The track has to exist before a hard link to it
  // can be made.
  fs::create_symlink(track, work_ / "link.race");
  fs::create_hard_link(track, work_ / "second-name.race");
  fs::create_directories(work_ / "sub");
  const std::string before = read(track);
  const std::string v = video.string();
  // Expected messages are matched as parts of the error text. In the time cases 1e308 minutes is
  // 6e309 seconds, beyond the largest double of about 1.8e308.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"sample", track.string(), "--video", v, "--gate", "1", "--at", "2", "--set", "2.5"},
       "--set 只支持 0~14 的整数（当前 2.5）"},
      {{"test", track.string(), "--video", v, "--to", "1e308:1"},
       "无法识别的时间「1e308:1」，可用 12.5 / 1:12.5 / 01:02:03.5"},
      {{"test", track.string(), "--video", v, "--from", "1:1e308:1"}, "无法识别的时间「1:1e308:1」"},
      {{"test", track.string(), "--video", v, "--dump-scores", track.string()}, "逐帧分数文件不能是赛道文件本身："},
      {{"test", track.string(), "--video", v, "--dump-scores", (work_ / "sub" / ".." / "guard.race").string()},
       "逐帧分数文件不能是赛道文件本身："},
      {{"test", track.string(), "--video", v, "--dump-scores", (work_ / "link.race").string()},
       "逐帧分数文件不能是赛道文件本身："},
      {{"test", track.string(), "--video", v, "--dump-scores", (work_ / "second-name.race").string()},
       "逐帧分数文件不能是赛道文件本身："},
  };
  for (const Case& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.code, 1) << c.message << "\n" << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Compared after every case, so a damaged track is pinned on the command that did it.
    // Comparing inside EXPECT_TRUE keeps both file texts out of the failure output.
    EXPECT_TRUE(read(track) == before) << c.message;
  }
}

}  // namespace
}  // namespace qx
