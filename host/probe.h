// Asking ffprobe about a video before it is decoded: picture size, frame rate
// and length (probe_video), and the presentation time of every frame
// (probe_frame_times). Both read ffprobe's whole output through run_capture.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_env.h"
#include "platform/process.h"
#include "json/json.h"

namespace qx::host {

// The first video stream. width and height are the displayed size (a stream
// stored sideways and shown turned by a quarter has them swapped), which is
// the size ffmpeg decodes it to.
struct VideoInfo {
  double width = 0;     // pixels, > 0
  double height = 0;    // pixels, > 0
  double fps = 0;       // frames per second, > 0
  double duration = 0;  // seconds, 0 when unknown
  // The decoder's picture format and colour tags as ffprobe names them
  // ("yuv420p", "bt709", "tv"); empty when not known.
  std::string pix_fmt;
  std::string color_space;
  std::string color_range;
};

// Runs a tool with standard output and error output captured and returns the
// standard output, or a message naming the program and, for a failed run, its
// exit code and trimmed error output.
Result<std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                const HostEnv& env = HostEnv::process());

// run_capture in two halves, for a tool the caller need not wait for at once:
// start() starts it, finish() reads its whole output and waits, with the
// result run_capture gives. A capture dropped unfinished ends its tool.
// `pipe_bytes` sizes the output pipe, so that a tool with much to say does not
// stall before finish() reads it.
class PendingCapture {
 public:
  static PendingCapture start(const std::string& program, const std::vector<std::string>& args,
                              const HostEnv& env, size_t pipe_bytes = 0);
  // True once the tool has closed its output (finish() then returns at once);
  // reads what has arrived meanwhile, never waits.
  bool done();
  Result<std::string> finish();

 private:
  std::string program_;
  std::optional<platform::Child> child_;
  std::string start_error_;
  std::string out_;  // standard output read so far
};

Result<VideoInfo> probe_video(const std::filesystem::path& video, const HostEnv& env = HostEnv::process());

// Frame times in seconds counted from the file's start, the origin ffmpeg's
// "-ss" uses (ffprobe itself lists stream timestamps, which start late in
// transport streams). Nothing when ffprobe fails or any line is not a number.
std::optional<std::vector<double>> probe_frame_times(const std::filesystem::path& video,
                                                     const HostEnv& env = HostEnv::process());

// The same times read from the stream's packets instead, in ascending order:
// no frame is decoded, so a long video is listed in a moment. (A seek of
// ffprobe's own, to list only part of a video, is not exact in every
// container: in a transport stream it may land frames late.) Nothing when
// ffprobe fails or any line is not a number.
std::optional<std::vector<double>> probe_packet_times(const std::filesystem::path& video,
                                                      const HostEnv& env = HostEnv::process());

// probe_frame_times in two halves: ffprobe's pass over every frame (it decodes
// the whole video) starts here and runs beside the caller until finish().
class PendingFrameTimes {
 public:
  static PendingFrameTimes start(const std::filesystem::path& video, const HostEnv& env = HostEnv::process());
  bool done() { return capture_.done(); }  // the pass has ended; never waits
  std::optional<std::vector<double>> finish();

 private:
  PendingCapture capture_;
  std::string program_, media_;
  HostEnv env_;
};

// "30000/1001" → 29.97…, "25" → 25, "0/0" → 0; a zero denominator gives the
// numerator.
double parse_rate(std::string_view text);
// A decimal number making up the whole text (surrounding white space allowed).
std::optional<double> parse_number(std::string_view text);
// The member's value when it is a JSON number (member may be null).
std::optional<double> json_number(const json::Value* member);
// The member's text, "" when missing or not text.
std::string json_text(const json::Value& object, std::string_view key);

}  // namespace qx::host
