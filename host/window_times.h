// The real presentation times of the frames a window decode delivers, so that
// sampling stores each picture under the time the judge gives it.
//
// ffmpeg's "-ss" starts at the first frame at or after the given time, and a
// window's start is rarely on the video's own frame grid (a start time other
// than 0, a variable frame rate, or simply a time picked by hand), so
// counting frames from the window's start mislabels them by up to a frame.
// Here ffprobe lists the frame times around the window, and the decode starts
// halfway between the last frame before the window and its first frame: which
// frame comes first is then beyond doubt, and frame i has the i-th listed time
// from there.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "host/decode.h"
#include "host/host_env.h"
#include "host/probe.h"

namespace qx::host {

struct TimedWindow {
  DecodeWindow window;  // the window as decoded
  // The presentation time of decoded frame i, seconds from the file's start;
  // nothing when ffprobe could not tell them.
  std::optional<std::vector<double>> times;

  // Frame i's time: the listed one, or start + i × interval without a list;
  // nothing for a frame past the list.
  std::optional<double> time_of(size_t i) const;
  // A time from which a single-frame decode ("-ss") lands on frame i.
  double seek_of(size_t i) const;
};

// `planned` laid onto the video's frames. Without ffprobe's times (or with
// times out of order) the window stays as planned and frames count from its
// start.
TimedWindow timed_window(const std::filesystem::path& video, const DecodeWindow& planned,
                         const HostEnv& env = HostEnv::process());

}  // namespace qx::host
