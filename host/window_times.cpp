/*
 * Pairs decoded frame numbers with presentation times: timed_window shifts the start and cuts out
 * the matching times, which time_of and seek_of then index, falling back to an even grid without a
 * list.
 */
#include "host/window_times.h"

#include <algorithm>

namespace qx::host {

std::optional<double> TimedWindow::time_of(size_t i) const {
  if (!times) return window.start + static_cast<double>(i) * window.interval;
  if (i < times->size()) return (*times)[i];
  return std::nullopt;
}

double TimedWindow::seek_of(size_t i) const {
  if (!times || times->empty()) return window.start + static_cast<double>(i) * window.interval;
  if (i == 0) return window.start;
  // Aiming halfway keeps rounding from landing on a neighbour.
  if (i < times->size()) return ((*times)[i - 1] + (*times)[i]) / 2;
  return times->back() + window.interval / 2;
}

TimedWindow timed_window(const DecodeWindow& planned, const std::optional<std::vector<double>>& video_times) {
  TimedWindow out{planned, std::nullopt};
  if (planned.empty() || !video_times || video_times->empty()) return out;
  const std::vector<double>& t = *video_times;
  for (size_t k = 1; k < t.size(); ++k)
    if (!(t[k - 1] < t[k])) return out;  // frames that share a time could not be told apart
  const size_t k0 = static_cast<size_t>(std::lower_bound(t.begin(), t.end(), planned.start) - t.begin());
  // With all frames before planned.start, k0 is t.size(): the window stays and the list becomes
  // empty.
  if (k0 < t.size()) {
    // Frames at 0, 0.04 and 0.08 with a planned start of 0.05 give k0 = 2 and a start of 0.06.
    out.window.start = k0 > 0 ? (t[k0 - 1] + t[k0]) / 2
                              : std::max(std::min(planned.start, t[0] - planned.interval / 2), 0.0);
    // A gap between frames can push the start past the planned end.
    if (out.window.start >= out.window.end) out.window.end = out.window.start + planned.interval;
  }
  // The decode ends before planned.end; one frame more covers a stream whose
  // last frame arrives a little late.
  const auto last = std::upper_bound(t.begin(), t.end(), planned.end);
  out.times = std::vector<double>(t.begin() + static_cast<std::ptrdiff_t>(k0),
                                  last == t.end() ? t.end() : last + 1);
  return out;
}

}  // namespace qx::host
