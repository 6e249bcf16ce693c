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
  if (i < times->size()) return ((*times)[i - 1] + (*times)[i]) / 2;
  return times->back() + window.interval / 2;
}

TimedWindow timed_window(const std::filesystem::path& video, const DecodeWindow& planned, const HostEnv& env) {
  TimedWindow out{planned, std::nullopt};
  if (planned.empty()) return out;
  // Two frames on either side: the frame before the window must be listed,
  // and the last frames of a stream with reordered frames come late.
  const double margin = 2 * planned.interval;
  const double from = std::max(planned.start - margin, 0.0);
  std::optional<std::vector<double>> listed = probe_window_frame_times(video, from, planned.end + margin, env);
  if (!listed) return out;
  const std::vector<double>& t = *listed;
  for (size_t k = 1; k < t.size(); ++k)
    if (!(t[k - 1] < t[k])) return out;  // not in presentation order: the count would not hold
  size_t k0 = 0;
  while (k0 < t.size() && t[k0] < planned.start) ++k0;
  // Nothing listed before the first frame from `from` on: ffprobe starts at a
  // key frame at or before it, so no frame lies between.
  const double before = k0 > 0 ? t[k0 - 1] : std::min(from, k0 < t.size() ? t[k0] : from);
  if (k0 < t.size()) out.window.start = std::max((before + t[k0]) / 2, 0.0);
  out.times = std::vector<double>(t.begin() + static_cast<std::ptrdiff_t>(k0), t.end());
  if (out.window.start >= out.window.end) out.window.end = out.window.start + planned.interval;
  return out;
}

}  // namespace qx::host
