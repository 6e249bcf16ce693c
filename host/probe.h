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
};

// Runs a tool with standard output and error output captured and returns the
// standard output, or a message naming the program and, for a failed run, its
// exit code and trimmed error output.
Result<std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                const HostEnv& env = HostEnv::process());

Result<VideoInfo> probe_video(const std::filesystem::path& video, const HostEnv& env = HostEnv::process());

// Frame times in seconds counted from the file's start, the origin ffmpeg's
// "-ss" uses (ffprobe itself lists stream timestamps, which start late in
// transport streams). Nothing when ffprobe fails or any line is not a number.
std::optional<std::vector<double>> probe_frame_times(const std::filesystem::path& video,
                                                     const HostEnv& env = HostEnv::process());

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
