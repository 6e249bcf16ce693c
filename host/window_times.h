// The real presentation times of the frames a window decode delivers, so that
// sampling stores each picture under the time the judge gives it.
//
// ffmpeg's "-ss" starts at the first frame at or after the given time, and a
// window's start is rarely on the video's own frame grid (a picture that
// starts after the sound, a variable frame rate, or simply a time picked by
// hand), so counting frames from the window's start mislabels them by up to a
// frame. Given the video's frame times, the decode starts instead halfway
// between the last frame before the window and its first frame: which frame
// comes first is then beyond doubt, and frame i has the i-th time from there.
#pragma once

#include <optional>
#include <vector>

#include "host/decode.h"

namespace qx::host {

struct TimedWindow {
  DecodeWindow window;  // the window as decoded
  // The presentation time of decoded frame i, seconds from the file's start;
  // nothing when the video's frame times are not known.
  std::optional<std::vector<double>> times;

  // Frame i's time: the listed one, or start + i × interval without a list;
  // nothing for a frame past the list.
  std::optional<double> time_of(size_t i) const;
  // A time from which a single-frame decode ("-ss") lands on frame i.
  double seek_of(size_t i) const;
};

// `planned` laid onto the video's frames, given all its frame times in
// ascending order (probe_packet_times). Without them, or with two frames at
// one time, the window stays as planned and frames count from its start.
TimedWindow timed_window(const DecodeWindow& planned, const std::optional<std::vector<double>>& video_times);

}  // namespace qx::host
