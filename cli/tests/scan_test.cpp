// The frame loop on a real video: whenever judging starts (at once, when the
// caller's preparation says it is ready, or when the waiting scores reach
// their limit), every frame is judged once, in order, with the same entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/judging_run.h"
#include "core/session.h"
#include "host/decode.h"
#include "host/probe.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// What one after_push call reported: cross and phase hold one value for each entry, and passes
// counts the entries that carry a pass.
struct Seen {
  size_t index;
  double t;
  std::vector<double> cross;
  std::vector<GateState> phase;
  size_t passes = 0;
};

// Scans the course video with one gate set up twice, under two ids and in two lanes. Both copies
// see the same pictures, so their passes are expected in pairs.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.source.path = fs::path(QX_COURSE_VIDEOS) / "course.mp4";
    auto info = host::probe_video(run_.source.path);
    // A fatal check, because the lines below take the value out of the probe's result.
    ASSERT_TRUE(info.ok()) << info.error();
    run_.info = info.value();
    run_.to = run_.info.duration;
    // Gate 1 of the course (crossings at 2, 14, 26 and 38 s) from frames of its first lap.
    const Rect whole{0, 0, run_.info.width, run_.info.height};
    // The lambda returns a value, so it cannot use ASSERT. A failed grab is reported with its
    // time, and an empty signature lets the set-up go on.
    auto signature_at = [&](double t) {
      auto f = host::grab_frame(run_.source.path, run_.info, t);
      EXPECT_TRUE(f.has_value()) << t;
      return f ? extract_signature(f->view(), whole, 32) : Signature{};
    };
    GateConfig g;
    g.id = "g1";
    g.params.cols = 32;
    g.params.crossThreshold = 0.8;
    g.params.leadMargin = 0.05;
    g.params.beforeCeiling = 1;
    g.params.afterCeiling = 1;
    g.params.maxCrossMs = 1200;
    g.params.cooldownMs = 800;
    g.params.confirmFrames = 1;
    g.viewport = whole;
    // The templates surround the first crossing at 2 s: 0.8 s before it, the crossing itself and
    // 0.6 s after it.
    g.templates.before = {signature_at(1.2)};
    g.templates.cross = {signature_at(2.0)};
    g.templates.after = {signature_at(2.6)};
    config_.gates = {g, g};
    config_.gates[1].id = "g1-copy";
    config_.gates[1].lane = 2;
  }

  // Runs a scan and records what after_push saw.
  std::vector<Seen> scan(const ScanPrelude* prelude, ScanResult* result = nullptr) {
    // A new session for each scan keeps judging state from one run out of the next, so that the
    // runs can be compared.
    JudgeSession session = new_session(config_);
    std::vector<Seen> seen;
    // Frame times come from the index at 30 frames a second: frame 60 is at 2 s, and 1200 frames
    // make 40 s.
    auto r = scan_frames(
        run_, session, true, [&](size_t i) { return static_cast<double>(i) / 30; },
        [&](size_t i, double t, const std::vector<FrameEntry>& entries) {
          Seen s{i, t, {}, {}};
          for (const FrameEntry& e : entries) {
            s.cross.push_back(e.frame.cross);
            s.phase.push_back(e.frame.phase);
            s.passes += e.pass.has_value();
          }
          seen.push_back(std::move(s));
          // The hook is empty until a test sets it, and calling an empty std::function would
          // throw.
          if (on_push_) on_push_();
          return true;
        },
        prelude);
    if (result) *result = r;
    return seen;
  }

  RunSetup run_;
  JudgeConfig config_;
  std::function<void()> on_push_;
};

TEST_F(Scan, JudgingStartsLateWithoutChangingAFrame) {
  ScanResult plain_result;
  // The scan without a prelude is the reference that each late start below is compared with, frame
  // by frame.
  const std::vector<Seen> plain = scan(nullptr, &plain_result);
  ASSERT_TRUE(plain_result.ok) << plain_result.error;
  ASSERT_EQ(plain.size(), 1200u);
  size_t passes = 0;
  for (const Seen& s : plain) passes += s.passes;
  EXPECT_EQ(passes, 8u);  // four crossings of gate 1, in both lanes

  struct Case {
    const char* name;
    // SIZE_MAX keeps ready() false for the whole scan. A limit of 100 is then reached early in the
    // 1200 frames, while 5000 is never reached and only the end of the video can start judging.
    size_t ready_after;  // ready() answers true from this call on
    size_t max_waiting;
  } cases[] = {
      {"ready at once", 0, 2048},
      {"ready after some batches", 5, 2048},
      {"never ready: the waiting limit starts judging", SIZE_MAX, 100},
      {"never ready: the end of the video starts judging", SIZE_MAX, 5000},
  };
  for (const Case& c : cases) {
    size_t asked = 0, finished = 0;
    bool judged_before_finish = false;
    ScanPrelude prelude;
    // The count is compared before it grows: 0 answers true on the first call, 5 answers false
    // five times and true on the sixth.
    prelude.ready = [&] { return asked++ >= c.ready_after; };
    prelude.finish = [&]() -> std::optional<std::string> {
      ++finished;
      return std::nullopt;
    };
    prelude.max_waiting = c.max_waiting;
    // Once a frame is pushed while finish has not run, the flag stays true. The hook refers to
    // locals of this round, so it must be set again before each scan.
    on_push_ = [&] { judged_before_finish = judged_before_finish || finished == 0; };
    ScanResult result;
    const std::vector<Seen> late = scan(&prelude, &result);
    ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
    EXPECT_EQ(finished, 1u) << c.name;
    EXPECT_FALSE(judged_before_finish) << c.name;
    // The lengths must agree before the loop, which indexes late by plain's size.
    ASSERT_EQ(late.size(), plain.size()) << c.name;
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(late[i].index, i) << c.name;
      EXPECT_EQ(late[i].t, plain[i].t);
      // The values are compared exactly, with no tolerance: a late start may not change a score
      // even in its last digit.
      EXPECT_EQ(late[i].cross, plain[i].cross) << c.name << " frame " << i;
      EXPECT_EQ(late[i].phase, plain[i].phase) << c.name << " frame " << i;
      EXPECT_EQ(late[i].passes, plain[i].passes) << c.name << " frame " << i;
    }
    EXPECT_EQ(result.frames, plain_result.frames);
    EXPECT_EQ(result.last_t, plain_result.last_t);
  }
}

// A message from finish becomes the scan's error. No frame reaches after_push, although ready is
// true from the first call.
TEST_F(Scan, APreludeThatRefusesEndsTheScanUnjudged) {
  ScanPrelude prelude;
  prelude.ready = [] { return true; };
  prelude.finish = []() -> std::optional<std::string> { return std::string("准备失败"); };
  ScanResult result;
  const std::vector<Seen> seen = scan(&prelude, &result);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "准备失败");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(result.frames, 0u);
}

}  // namespace
}  // namespace qx
