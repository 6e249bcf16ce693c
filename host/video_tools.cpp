/*
 * Turns paths, times and formats into argument lists, and tool output into short text; nothing
 * here starts a process. Each element is one argument, so no shell quoting is added. The list
 * builders insert the media string unchanged, so a path needs media_arg beforehand to get its "./"
 * form. Times are written by number_text, which keeps exponents and non-finite words out of the
 * lists.
 */
#include "host/video_tools.h"

#include <charconv>
#include <cmath>

#include "platform/os.h"

namespace qx::host {

std::string number_text(double seconds) {
  if (!std::isfinite(seconds)) return "0";
  // Large enough for any finite double in fixed notation: the largest has 309 digits, the tiniest
  // need under 330 characters.
  char buf[512];
  // Fixed notation without a precision gives the shortest round-trip digits.
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string text(buf, r.ptr);
  if (text == "-0") text = "0";
  return text;
}

std::string media_arg(const std::filesystem::path& path) {
  std::string text = platform::path_text(path);
  // The absolute check spares a Windows path such as C:\a.mp4, whose colon names a drive; a
  // relative clip:1.mp4 becomes ./clip:1.mp4.
  if (!path.is_absolute() && (text.rfind('-', 0) == 0 || text.find(':') != std::string::npos)) {
    return "./" + text;
  }
  return text;
}

std::vector<std::string> probe_stream_args(const std::string& media) {
  return {"-v", "error", "-select_streams", "v:0", "-show_entries",
          "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames,duration,pix_fmt,color_space,color_range:"
          "stream_side_data=rotation",
          "-of", "json", media};
}

std::vector<std::string> probe_frame_times_args(const std::string& media) {
  return {"-v",           "error",          "-select_streams", "v:0",
          "-show_entries", "frame=pts_time", "-of",             "default=noprint_wrappers=1:nokey=1",
          media};
}

std::vector<std::string> probe_packet_times_args(const std::string& media) {
  // Packets are stored in decoding order, so with B-frames these times can run backwards and need
  // sorting before they serve as an ascending list.
  return {"-v",           "error",           "-select_streams", "v:0",
          "-show_entries", "packet=pts_time", "-of",             "default=noprint_wrappers=1:nokey=1",
          media};
}

std::vector<std::string> probe_start_time_args(const std::string& media) {
  return {"-v", "error", "-show_entries", "format=start_time", "-of", "json", media};
}

std::vector<std::string> raw_decode_args(const std::string& media, std::optional<double> start,
                                         std::optional<double> length, std::string_view pix_fmt) {
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  // Placed before -i, -ss seeks in the input; -t after it limits the output, so 12.5 and 2 cover
  // seconds 12.5 to 14.5.
  if (start) {
    args.push_back("-ss");
    args.push_back(number_text(*start));
  }
  args.insert(args.end(), {"-i", media, "-map", "0:v:0"});
  if (length) {
    args.push_back("-t");
    args.push_back(number_text(*length));
  }
  args.insert(args.end(), {"-an", "-sn"});
  // The scaler's default path differs from processor to processor (its SIMD
  // code rounds otherwise than its plain C code); this one gives the same
  // bytes on every machine.
  if (pix_fmt == "rgba") args.insert(args.end(), {"-sws_flags", "bicubic+accurate_rnd+bitexact"});
  // Raw video carries no header or times: the reader must know frame size and format, and
  // passthrough keeps frames from being repeated or dropped to even out the rate.
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", std::string(pix_fmt), "-fps_mode", "passthrough",
                           "pipe:1"});
  return args;
}

std::vector<std::string> thumbnail_batch_args(const std::string& media, double start, double length,
                                              const std::string& pattern) {
  // A height of -2 keeps the aspect ratio with an even number, so 1920x1080 becomes 96x54. image2
  // counts files from 1, so the first frame goes to 00001.jpg.
  return {"-v",  "error", "-nostdin", "-ss",  number_text(start), "-i",          media,
          "-map", "0:v:0", "-t",      number_text(length), "-an",  "-vf", "scale=96:-2",
          "-q:v", "6",     "-fps_mode", "passthrough", "-f",  "image2", pattern};
}

std::vector<std::string> single_thumbnail_args(const std::string& media, double time) {
  return {"-v",        "error", "-nostdin", "-ss", number_text(time), "-i", media, "-map", "0:v:0",
          "-frames:v", "1",     "-an",      "-vf", "scale=96:-2",     "-q:v", "6", "-f",  "mjpeg",
          "pipe:1"};
}

std::vector<std::string> winget_install_args(std::string_view package_id) {
  return {"install",
          "--id",
          std::string(package_id),
          "--exact",
          "--silent",
          "--accept-package-agreements",
          "--accept-source-agreements",
          "--disable-interactivity"};
}

// The result points into text and must not outlive it.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(kSpace);
  return text.substr(b, e - b + 1);
}

std::string last_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    std::string_view line = trim(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // With five lines and a count of 3, first is 2; with no more lines than count, all are kept.
  size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += " / ";
    out += lines[i];
  }
  return out;
}

std::string exit_code_text(const platform::ExitStatus& status) {
  return status.code ? std::to_string(*status.code) : std::string("未知");
}

}  // namespace qx::host
