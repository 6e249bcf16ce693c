// What the programs pass to ffmpeg, ffprobe and winget: every argument list in
// one place, with the number and path forms they are written in, and the
// helpers that turn a tool's output into message text. Which file is started is
// tool_location's job; running and reading the tools belongs to probe and
// decode.
//
// Three things differ from the plain lists on purpose:
// - decoding and thumbnails pick the probed stream ("-map 0:v:0"), since
//   ffmpeg would otherwise choose the largest or default video stream;
// - the stream probe also asks for the stream's rotation, so that the size it
//   reports is the displayed one that ffmpeg's automatic rotation produces;
// - a relative path that ffmpeg could read as an option ("-x.mp4") or a
//   protocol ("concat:a|b") is passed as "./path".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace qx::host {

// The winget catalogue id of an FFmpeg build holding both ffmpeg and ffprobe.
inline constexpr std::string_view kFfmpegPackageId = "Gyan.FFmpeg";

// Seconds as the tools get them: the shortest decimal form that reads back to
// the same value, never with an exponent ("2", "0.5", "0.03333333333333333").
std::string number_text(double seconds);

// A media path as a tool argument (UTF-8, invalid sequences replaced).
std::string media_arg(const std::filesystem::path& path);

// ffprobe: facts of the first video stream, as JSON.
std::vector<std::string> probe_stream_args(const std::string& media);
// ffprobe: one presentation time per line for every frame of that stream.
std::vector<std::string> probe_frame_times_args(const std::string& media);
// ffprobe: the presentation time of every packet of that stream, one per
// line, in file order; read without decoding.
std::vector<std::string> probe_packet_times_args(const std::string& media);
// ffprobe: the file's start time, as JSON (what "-ss" counts from).
std::vector<std::string> probe_start_time_args(const std::string& media);

// ffmpeg: raw frames of the first video stream on standard output, from
// `start` for `length` seconds when given, in `pix_fmt`: the decoder's own
// format (planes handed over unconverted), or "rgba" through the scaler's
// exact path.
std::vector<std::string> raw_decode_args(const std::string& media, std::optional<double> start,
                                         std::optional<double> length, std::string_view pix_fmt = "rgba");
// ffmpeg: 96-pixel-wide JPEG files "pattern" (ending in "%05d.jpg"), one per frame.
std::vector<std::string> thumbnail_batch_args(const std::string& media, double start, double length,
                                              const std::string& pattern);
// ffmpeg: one 96-pixel-wide JPEG on standard output.
std::vector<std::string> single_thumbnail_args(const std::string& media, double time);

// winget: installing a package without any question.
std::vector<std::string> winget_install_args(std::string_view package_id);

// Surrounding ASCII white space removed.
std::string_view trim(std::string_view text);
// The last `count` non-empty lines of a tool's output (split at every CR and
// LF, each trimmed), joined with " / "; empty when there are none.
std::string last_lines(std::string_view text, size_t count = 3);
// An exit code in decimal, or "未知" when the process ended without one.
std::string exit_code_text(const platform::ExitStatus& status);

}  // namespace qx::host
