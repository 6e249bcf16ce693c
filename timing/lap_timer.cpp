/*
 * Keeps lap times per lane as a list of timed marks and derives everything else from it on demand.
 * Crossings are appended by record_crossing; lane_laps turns a lane's marks into durations,
 * lane_status judges the lane from its last mark and lap count, and lane_summary combines both
 * with the caller's clock. In split mode each lap has its own start and finish; otherwise one
 * crossing ends a lap and begins the next.
 */
#include "timing/lap_timer.h"

#include <algorithm>

#include "base/fatal.h"

namespace qx {
namespace {

std::vector<LapMark> without_aborts(const std::vector<LapMark>& marks) {
  std::vector<LapMark> out;
  out.reserve(marks.size());
  for (const LapMark& m : marks)
    if (m.kind != LapMarkKind::abort) out.push_back(m);
  return out;
}

}  // namespace

const char* lane_status_word(LaneStatus s) {
  switch (s) {
    case LaneStatus::idle: return "idle";
    case LaneStatus::running: return "running";
    case LaneStatus::waiting: return "waiting";
    case LaneStatus::finished: return "finished";
    case LaneStatus::aborted: return "aborted";
  }
  return "idle";
}

const char* lane_status_display(LaneStatus s) {
  switch (s) {
    case LaneStatus::idle: return "未发车";
    case LaneStatus::running: return "计时中";
    case LaneStatus::waiting: return "等待下一圈起点";
    case LaneStatus::finished: return "完赛";
    case LaneStatus::aborted: return "中途终止";
  }
  return "未发车";
}

LapTimer new_lap_timer(uint32_t target, bool split) {
  LapTimer t;
  // With a target of 0, lane_status would report a lane finished at its first start mark.
  t.target = target == 0 ? 1 : target;
  t.split = split;
  return t;
}

void record_crossing(LapTimer& timer, size_t lane, LapMarkKind kind, double time) {
  if (lane >= kLaneCount) QX_FATAL("赛道编号超出范围");
  // The two appends belong together: order holds the lane of each crossing in recording order,
  // across lanes.
  timer.lanes[lane].push_back({time, kind});
  timer.order.push_back(lane);
}

std::vector<double> lane_laps(uint32_t target, bool split, const std::vector<LapMark>& marks) {
  std::vector<double> laps;
  if (split) {
    std::optional<double> open;
    for (const LapMark& m : marks) {
      if (m.kind == LapMarkKind::start) {
        // A repeated start replaces the open one, and a finish without an open start adds no lap:
        // start 3, start 5, finish 9, finish 12 gives one lap of 4.
        open = m.time;
      } else if (m.kind == LapMarkKind::finish && open && laps.size() < target) {
        laps.push_back(m.time - *open);
        open.reset();
      }
    }
    return laps;
  }
  std::vector<LapMark> ms = without_aborts(marks);
  // Crossings at 10, 14, 19 and 25 with a target of 2 give laps 4 and 5; the last is ignored.
  for (size_t k = 1; k < ms.size() && laps.size() < target; ++k) laps.push_back(ms[k].time - ms[k - 1].time);
  return laps;
}

LaneStatus lane_status(const LapTimer& timer, size_t lane) {
  if (lane >= kLaneCount) return LaneStatus::idle;
  const std::vector<LapMark>& marks = timer.lanes[lane];
  if (marks.empty()) return LaneStatus::idle;
  // Tested before the lap count, so an abort as the last mark wins even over a reached target.
  if (marks.back().kind == LapMarkKind::abort) return LaneStatus::aborted;
  if (timer.split) {
    if (lane_laps(timer.target, true, marks).size() < timer.target)
      return marks.back().kind == LapMarkKind::finish ? LaneStatus::waiting : LaneStatus::running;
    return LaneStatus::finished;
  }
  size_t n = without_aborts(marks).size();
  size_t laps = n == 0 ? 0 : n - 1;
  return laps < timer.target ? LaneStatus::running : LaneStatus::finished;
}

std::optional<LaneSummary> lane_summary(const LapTimer& timer, size_t lane, double now) {
  if (lane >= kLaneCount) return std::nullopt;
  const std::vector<LapMark>& marks = timer.lanes[lane];
  LaneSummary s;
  s.lane = lane;
  s.status = lane_status(timer, lane);
  s.laps = lane_laps(timer.target, timer.split, marks);
  s.target = timer.target;
  s.split = timer.split;
  for (double lap : s.laps)
    if (!s.best || lap < *s.best) s.best = lap;

  if (timer.split) {
    for (double lap : s.laps) s.total += lap;
    if (s.status == LaneStatus::running) {
      s.current = std::max(0.0, now - marks.back().time);
      s.total += s.current;
    } else if (s.status == LaneStatus::aborted) {
      // Step back over trailing aborts; if a start lies beneath, its unfinished lap counts up to
      // the last abort.
      size_t i = marks.size();
      while (i > 0 && marks[i - 1].kind == LapMarkKind::abort) --i;
      if (i > 0 && marks[i - 1].kind == LapMarkKind::start)
        s.total += std::max(0.0, marks.back().time - marks[i - 1].time);
    }
    return s;
  }

  // Laps count only start and finish marks, so the running and finished totals do too.
  std::vector<LapMark> ms = without_aborts(marks);
  switch (s.status) {
    case LaneStatus::running:
      // Running implies a last mark that is no abort, so ms is not empty here.
      s.total = std::max(0.0, now - ms.front().time);
      s.current = std::max(0.0, now - ms.back().time);
      break;
    case LaneStatus::finished:
      // Index target is the crossing that closes the last counted lap, so later crossings leave
      // the total unchanged.
      if (timer.target < ms.size()) s.total = ms[timer.target].time - ms.front().time;
      break;
    case LaneStatus::aborted:
      s.total = std::max(0.0, marks.back().time - marks.front().time);
      break;
    default:
      break;
  }
  return s;
}

}  // namespace qx
