/*
 * Checks lap arithmetic by replaying fixed marks into a timer and comparing the derived summary.
 * Times, including the present moment, are passed in as plain numbers, so results don't depend on
 * a clock. Further tests cover lanes kept apart, the recording order and lane indexes out of
 * range.
 */
#include "timing/lap_timer.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

// Marks go in through record_crossing in the order given, all to lane 0, which is the lane the
// table test reads back.
LapTimer with_marks(uint32_t target, bool split, std::vector<LapMark> marks) {
  LapTimer t = new_lap_timer(target, split);
  for (const LapMark& m : marks) record_crossing(t, 0, m.kind, m.time);
  return t;
}

constexpr LapMarkKind S = LapMarkKind::start, F = LapMarkKind::finish, A = LapMarkKind::abort;

TEST(LapTimer, SummaryTable) {
  struct Case {
    const char* name;
    uint32_t target;
    bool split;
    std::vector<LapMark> marks;
    double now;
    LaneStatus status;
    std::vector<double> laps;
    // Total is closed laps plus any open one, without the wait between split laps: in "split
    // running again" 62000 + 5000 gives 67000, though 75000 has passed. An abort closes the count
    // at its own time, so 7000 - 100 gives 6900.
    double total, current;
    std::optional<double> best;
  } cases[] = {
      {"same-gate finished", 3, false, {{0, S}, {60000, S}, {121000, S}, {180500, S}}, 200000,
       LaneStatus::finished, {60000, 61000, 59500}, 180500, 0, 59500},
      {"same-gate running", 3, false, {{0, S}, {60000, S}}, 90000, LaneStatus::running, {60000}, 90000, 30000, 60000},
      {"same-gate extra marks", 1, false, {{0, S}, {1000, S}, {2500, S}}, 3000, LaneStatus::finished, {1000}, 1000, 0,
       1000},
      {"same-gate aborted", 3, false, {{100, S}, {5000, S}, {7000, A}}, 9000, LaneStatus::aborted, {4900}, 6900, 0,
       4900},
      {"split waiting", 2, true, {{0, S}, {62000, F}}, 65000, LaneStatus::waiting, {62000}, 62000, 0, 62000},
      {"split running again", 2, true, {{0, S}, {62000, F}, {70000, S}}, 75000, LaneStatus::running, {62000}, 67000,
       5000, 62000},
      {"split aborted mid-lap", 2, true, {{0, S}, {30000, A}}, 40000, LaneStatus::aborted, {}, 30000, 0, std::nullopt},
      {"split restart moves the start", 1, true, {{0, S}, {500, S}, {2500, F}}, 3000, LaneStatus::finished, {2000},
       2000, 0, 2000},
      {"split finish without start", 2, true, {{100, F}}, 200, LaneStatus::waiting, {}, 0, 0, std::nullopt},
      {"target 0 acts as 1", 0, false, {{0, S}, {1000, S}}, 2000, LaneStatus::finished, {1000}, 1000, 0, 1000},
      {"no marks", 3, false, {}, 1000, LaneStatus::idle, {}, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    LapTimer t = with_marks(c.target, c.split, c.marks);
    std::optional<LaneSummary> s = lane_summary(t, 0, c.now);
    // Must be an ASSERT, because the lines after it dereference the summary.
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status, c.status) << c.name;
    EXPECT_EQ(s->laps, c.laps) << c.name;
    EXPECT_EQ(s->total, c.total) << c.name;
    EXPECT_EQ(s->current, c.current) << c.name;
    EXPECT_EQ(s->best, c.best) << c.name;
  }
}

TEST(LapTimer, LanesAndOrder) {
  LapTimer t = new_lap_timer(2, false);
  record_crossing(t, 2, S, 10);
  record_crossing(t, 0, S, 20);
  record_crossing(t, 2, S, 30);
  // The order list gets one entry per mark, so lane 2 shows up twice.
  EXPECT_EQ(t.order, (std::vector<size_t>{2, 0, 2}));
  EXPECT_EQ(lane_status(t, 2), LaneStatus::running);
  EXPECT_EQ(lane_status(t, 1), LaneStatus::idle);
  // A lane index out of range reads as idle, while lane_summary gives nothing for it; index 4 is
  // the first one past the end.
  EXPECT_EQ(lane_status(t, 7), LaneStatus::idle);
  EXPECT_FALSE(lane_summary(t, 4, 0).has_value());
  EXPECT_STREQ(lane_status_display(LaneStatus::waiting), "等待下一圈起点");
  EXPECT_STREQ(lane_status_word(LaneStatus::aborted), "aborted");
}

// Recording is stricter than reading: index 4 ends the process. The death test runs the call in a
// child process, so the test program itself goes on.
TEST(LapTimerDeath, LaneBeyondFourIsFatal) {
  LapTimer t = new_lap_timer(1, false);
  EXPECT_DEATH(record_crossing(t, 4, S, 0), "");
}

}  // namespace
}  // namespace qx
