// Lap bookkeeping for up to four lanes: each lane's ordered timing marks give
// its status, laps, total, running lap and best lap. Which gate pass becomes
// which mark is decided by the caller. Built natively only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

enum class LapMarkKind : uint8_t { start = 0, finish = 1, abort = 2 };

struct LapMark {
  double time = 0;
  LapMarkKind kind = LapMarkKind::start;
};

enum class LaneStatus { idle, running, waiting, finished, aborted };

const char* lane_status_word(LaneStatus s);
const char* lane_status_display(LaneStatus s);

constexpr size_t kLaneCount = 4;

struct LapTimer {
  std::vector<LapMark> lanes[kLaneCount];
  std::vector<size_t> order;  // every recorded lane index, in recording order
  size_t laneCount = kLaneCount;
  uint32_t target = 1;
  bool split = false;  // off: same-gate mode; on: split-gate mode
};

struct LaneSummary {
  size_t lane = 0;
  LaneStatus status = LaneStatus::idle;
  std::vector<double> laps;
  double total = 0;
  double current = 0;
  std::optional<double> best;
  uint32_t target = 1;
  bool split = false;
};

LapTimer new_lap_timer(uint32_t target, bool split);
void record_crossing(LapTimer& timer, size_t lane, LapMarkKind kind, double time);
LaneStatus lane_status(const LapTimer& timer, size_t lane);
std::vector<double> lane_laps(uint32_t target, bool split, const std::vector<LapMark>& marks);
std::optional<LaneSummary> lane_summary(const LapTimer& timer, size_t lane, double now);

}  // namespace qx
