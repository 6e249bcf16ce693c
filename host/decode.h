// Frames out of ffmpeg: raw frames on a pipe (the decoder's own planes, turned
// into RGBA here, see raw_picture.h), cut into frames of the probed size, and
// JPEG thumbnails.
//
// FrameReader is the streaming form every use builds on: open starts ffmpeg,
// next fills one reused frame buffer, finish waits for the exit; a reader that
// is dropped or stopped early ends ffmpeg and reaps it. Memory stays one frame
// (plus the pipe's own buffer) however long the video is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/signature.h"
#include "host/host_env.h"
#include "host/probe.h"
#include "host/raw_picture.h"
#include "platform/process.h"

namespace qx::host {

// One frame: 4 bytes per pixel (R, G, B, A), rows top to bottom, no padding;
// pixels.size() == width * height * 4.
struct RgbaFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;

  FrameView view() const { return FrameView{pixels.data(), pixels.size(), width, height}; }
};

// The whole-pixel frame size of a probed video: floor(max(value, 1)).
struct FrameSize {
  uint32_t width = 1;
  uint32_t height = 1;
  size_t bytes() const { return static_cast<size_t>(width) * height * 4; }
};
FrameSize frame_size(const VideoInfo& info);

// The frames around a set of times: frame i has the time start + i × interval.
struct DecodeWindow {
  double interval = 0;  // seconds per frame
  double start = 0;
  double end = 0;
  bool empty() const { return !(start < end); }
};
DecodeWindow decode_window(double fps, double duration, const std::vector<double>& times);

// Which caller a decode serves; it decides the wording of failures and whether
// ffmpeg's own error lines reach the console.
enum class DecodeUse {
  window,  // sample windows and single frames: error output discarded
  scan,    // test and run scans: error output inherited
};

struct DecodeRequest {
  std::optional<double> start;   // "-ss" when given
  std::optional<double> length;  // "-t" when given
  DecodeUse use = DecodeUse::scan;
};

class FrameReader {
 public:
  FrameReader() = default;

  static Result<FrameReader> open(const std::filesystem::path& video, const VideoInfo& info,
                                  const DecodeRequest& request, const HostEnv& env = HostEnv::process());

  // The next whole frame into `frame` (its buffer is reused): true when one
  // arrived, false at the end of the stream, where the bytes of an incomplete
  // last frame are dropped.
  Result<bool> next(RgbaFrame& frame);
  // Waits for ffmpeg and gives the number of frames delivered. A non-zero exit
  // is a failure only when no frame was complete.
  Result<size_t> finish();
  // Ends ffmpeg now and reaps it.
  void stop();

  size_t frames() const { return frames_; }
  FrameSize size() const { return size_; }

 private:
  platform::Child child_;
  FrameSize size_;
  RawPicture picture_;
  std::vector<uint8_t> planes_;  // one frame as it comes, when it needs converting
  DecodeUse use_ = DecodeUse::scan;
  std::string path_;
  size_t frames_ = 0;
  bool ended_ = false;
};

// The frame at `time` (the first frame of its decode window), or nothing.
std::optional<RgbaFrame> grab_frame(const std::filesystem::path& video, const VideoInfo& info, double time,
                                    const HostEnv& env = HostEnv::process());

using FrameStep = std::function<void(const RgbaFrame& frame, size_t index)>;

// The frames of a window (sample); frame i has the time start + i × interval.
Result<size_t> decode_frames(const std::filesystem::path& video, const VideoInfo& info,
                             const DecodeWindow& window, const FrameStep& step,
                             const HostEnv& env = HostEnv::process());
// The frames from `from` to `to` seconds (test, run): "-ss" only when from > 0,
// "-t" only when to > from.
Result<size_t> stream_frames(const std::filesystem::path& video, const VideoInfo& info, double from,
                             double to, const FrameStep& step, const HostEnv& env = HostEnv::process());

// The same scan with each frame's work in two stages, for a step slower than
// the decoder. `cut` runs on a reader thread as soon as frame `index` is read
// and keeps what it needs from the frame in `slot` (the frame buffer is reused
// at once; one frame is held, however long the video); it must touch nothing
// but that slot and what does not change during the scan. Every `group`
// consecutive frames share a slot; `step` then gets the slot on the calling
// thread, with the group's first frame index and frame count, in frame order.
// While the step works, up to `slots` - 1 further groups are cut. A step
// returning false ends the scan there: ffmpeg is stopped and the frames
// stepped so far are the result.
struct StagedScan {
  size_t group = 1;
  size_t slots = 2;
  std::function<void(const RgbaFrame& frame, size_t index, size_t slot)> cut;
  std::function<bool(size_t slot, size_t first, size_t count)> step;
};
Result<size_t> stream_frames(const std::filesystem::path& video, const VideoInfo& info, double from,
                             double to, const StagedScan& scan, const HostEnv& env = HostEnv::process());

// "data:image/jpeg;base64,…" thumbnails, 96 pixels wide, one per frame of the
// window in frame order (thumbnail k belongs to frame k of decode_frames over
// the same window); empty when they cannot be made.
std::vector<std::string> window_thumbnails(const std::filesystem::path& video, const DecodeWindow& window,
                                           const HostEnv& env = HostEnv::process());
std::optional<std::string> frame_thumbnail(const std::filesystem::path& video, double time,
                                           const HostEnv& env = HostEnv::process());

// Standard Base64 (RFC 4648, "=" padding, no line breaks).
std::string base64_encode(const std::string& bytes);

}  // namespace qx::host
