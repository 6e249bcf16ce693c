/*
 * Runs ffprobe as a child process and turns its text output into a video's size, rate, duration
 * and colour names, or into a list of frame or packet times in seconds. PendingCapture carries
 * every run: start launches the tool, done may be polled meanwhile, and finish waits and yields
 * the text or a user-facing message. JSON answers go through the lenient readers at the end, time
 * lists through a strict line reader that accepts all or nothing. Times are then shifted by the
 * file's start time, which takes a second ffprobe run. probe_video reports failures as messages,
 * while the time probes simply give nothing.
 */
#include "host/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/tool_location.h"
#include "host/video_tools.h"
#include "platform/os.h"
#include "platform/process.h"
#include "base/utf8.h"

namespace qx::host {

namespace {

// The member as a number: numeric text first, then a JSON number.
std::optional<double> number_or_numeric_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member && member->is_string()) {
    // Text that is no number, such as "N/A", falls through to json_number, which rejects strings,
    // so the member counts as missing.
    if (auto n = parse_number(member->text)) return n;
  }
  return json_number(member);
}

// Whether a display matrix rotation (degrees, as ffprobe lists it) turns the
// picture by a quarter. The same reading as ffmpeg's automatic rotation, so
// the swapped size is the size it decodes to.
bool quarter_turn(double rotation) {
  if (!std::isfinite(rotation)) return false;
  double theta = -std::round(rotation);
  // Brings the angle into one turn, with anything from 359.1 up wrapping to just below 0. A
  // rotation of 90 gives theta -90, floor(-0.2475) is -1, and the result is 270; a rotation of -90
  // gives 90 directly. Both are quarter turns, while 180 is not.
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  return std::fabs(theta - 90.0) < 1.0 || std::fabs(theta - 270.0) < 1.0;
}

bool stream_turned(const json::Value& stream) {
  const json::Value* list = stream.find("side_data_list");
  if (!list || !list->is_array()) return false;
  for (const auto& side : list->items) {
    if (!side.is_object()) continue;
    if (auto r = json_number(side.find("rotation")); r && quarter_turn(*r)) return true;
  }
  return false;
}

// ffprobe's frame-time lines: one number a line (anything after a comma
// ignored); nothing when a line is not a number.
std::optional<std::vector<double>> frame_time_lines(const std::string& output) {
  // Output without any lines gives an empty list rather than nothing, so callers test for both.
  std::string text = utf8_lossy(output);
  std::vector<double> times;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    line = trim(line);  // also drops the carriage return of a CRLF line
    if (line.empty()) continue;
    auto value = parse_number(trim(line.substr(0, line.find(','))));
    // The finite check is needed because parse_number also reads "nan" and "inf". One bad line
    // discards the whole list: skipping it would move every later time to the wrong index.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    times.push_back(*value);
  }
  return times;
}

// The file's start time, which "-ss" counts from: a transport stream's
// timestamps start wherever the recorder's clock stood.
std::optional<double> file_start_time(const std::string& program, const std::string& media, const HostEnv& env) {
  auto start_out = run_capture(program, probe_start_time_args(media), env);
  if (!start_out) return std::nullopt;
  json::ParseResult doc = json::parse(start_out.value());
  if (!doc.ok || !doc.value.is_object()) return std::nullopt;
  // A readable answer without a usable start_time counts as 0, but a failed run or unparsable
  // answer gives nothing, so callers drop their times rather than return them unshifted.
  double start = 0;
  if (const json::Value* format = doc.value.find("format"); format && format->is_object()) {
    auto s = number_or_numeric_text(*format, "start_time");
    if (s && std::isfinite(*s)) start = *s;
  }
  return start;
}

}  // namespace

// A failed launch is not reported here: the message is kept in start_error_ and child_ stays
// empty, which done() and finish() both check first.
PendingCapture PendingCapture::start(const std::string& program, const std::vector<std::string>& args,
                                     const HostEnv& env, size_t pipe_bytes) {
  PendingCapture p;
  p.program_ = program;
  platform::Command cmd{program, args, &env.vars};
  cmd.out = platform::Stdio::pipe;
  cmd.err = platform::Stdio::pipe;
  cmd.pipe_bytes = pipe_bytes;
  auto child = platform::Child::start(cmd);
  if (child) p.child_ = std::move(child.value());
  else p.start_error_ = child.error().message;
  return p;
}

bool PendingCapture::done() {
  // With no child there is nothing to wait for, so a polling caller goes straight on to finish()
  // and gets the launch error.
  if (!child_) return true;
  auto r = child_->gather(&out_);
  return !r || r.value();  // a failed read is for finish() to report
}

Result<std::string> PendingCapture::finish() {
  auto failed_start = [&](const std::string& reason) {
    return Error{"启动 " + program_ + " 失败：" + reason + "（确认 PATH 里有 ffmpeg / ffprobe）"};
  };
  if (!child_) return failed_start(start_error_);
  // Begins with what done() has already gathered, so text read while polling is not lost. This
  // empties out_, so finish() can give the full text only once.
  std::string out = std::move(out_);
  auto status = child_->wait(&out);
  if (!status) return failed_start(status.error().message);
  if (!status->success()) {
    return Error{program_ + " 执行失败（退出码 " + exit_code_text(status.value()) + "）：" +
                 std::string(trim(utf8_lossy(child_->error_output())))};
  }
  return out;
}

Result<std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                const HostEnv& env) {
  return PendingCapture::start(program, args, env).finish();
}

Result<VideoInfo> probe_video(const std::filesystem::path& video, const HostEnv& env) {
  const std::string path = platform::path_text(video);
  auto out = run_capture(tool_program("ffprobe", env), probe_stream_args(media_arg(video)), env);
  if (!out) return Error{"ffprobe 读不出视频信息（" + path + "）：" + out.error()};
  json::ParseResult doc = json::parse(out.value());
  if (!doc.ok) return Error{"ffprobe 输出无法解析：" + doc.error.message};

  const std::string no_picture = "视频没有画面流（" + path + "）";
  const json::Value* streams = doc.value.is_object() ? doc.value.find("streams") : nullptr;
  if (!streams || !streams->is_array() || streams->items.empty()) return Error{no_picture};
  const json::Value& stream = streams->items.front();
  if (!stream.is_object()) return Error{no_picture};

  VideoInfo info;
  // A size that is not a finite number counts as missing: it could not size a
  // frame buffer.
  auto size = [&](std::string_view key) {
    auto v = json_number(stream.find(key));
    return v && std::isfinite(*v) ? *v : 0.0;
  };
  info.width = size("width");
  info.height = size("height");
  if (!(info.width > 0) || !(info.height > 0)) return Error{no_picture};
  // FrameReader sizes its frames from these values and ffmpeg delivers the picture already
  // rotated. A 1920x1080 stream with rotation -90 must therefore be 1080x1920 here, or rows would
  // be cut at the wrong length.
  if (stream_turned(stream)) std::swap(info.width, info.height);

  double avg = parse_rate(json_text(stream, "avg_frame_rate"));
  double real = parse_rate(json_text(stream, "r_frame_rate"));
  // A rate of "0/0" parses as 0 and so falls to the next choice. The result is above 0 in every
  // case, which the division by info.fps below relies on.
  info.fps = avg > 0 ? avg : (real > 0 ? real : 30.0);

  double frames = number_or_numeric_text(stream, "nb_frames").value_or(0.0);
  double duration = number_or_numeric_text(stream, "duration").value_or(0.0);
  if (duration > 0) {
    info.duration = duration;
  } else if (frames > 0) {
    // Without a stated duration, 300 frames at 25 fps count as 12 seconds.
    info.duration = frames / info.fps;
  }
  info.pix_fmt = json_text(stream, "pix_fmt");
  info.color_space = json_text(stream, "color_space");
  info.color_range = json_text(stream, "color_range");
  return info;
}

std::optional<std::vector<double>> probe_frame_times(const std::filesystem::path& video,
                                                     const HostEnv& env) {
  return PendingFrameTimes::start(video, env).finish();
}

PendingFrameTimes PendingFrameTimes::start(const std::filesystem::path& video, const HostEnv& env) {
  PendingFrameTimes p;
  p.program_ = tool_program("ffprobe", env);
  p.media_ = media_arg(video);
  // Kept because finish() starts another ffprobe with the same surroundings.
  p.env_ = env;
  // A line per frame: 1 MiB holds an hour of 60 fps before ffprobe would wait.
  p.capture_ = PendingCapture::start(p.program_, probe_frame_times_args(p.media_), p.env_, size_t{1} << 20);
  return p;
}

std::optional<std::vector<double>> PendingFrameTimes::finish() {
  auto out = capture_.finish();
  if (!out) return std::nullopt;
  std::optional<std::vector<double>> times = frame_time_lines(out.value());
  if (!times || times->empty()) return std::nullopt;
  std::optional<double> start = file_start_time(program_, media_, env_);
  if (!start) return std::nullopt;
  if (*start != 0) {
    // With a start time of 5000, a frame stamped 5000.04 becomes 0.04, the scale "-ss" uses.
    for (double& t : *times) t -= *start;
  }
  return times;
}

std::optional<std::vector<double>> probe_packet_times(const std::filesystem::path& video, const HostEnv& env) {
  const std::string program = tool_program("ffprobe", env), media = media_arg(video);
  auto out = run_capture(program, probe_packet_times_args(media), env);
  if (!out) return std::nullopt;
  std::optional<std::vector<double>> times = frame_time_lines(out.value());
  if (!times || times->empty()) return std::nullopt;
  std::optional<double> start = file_start_time(program, media, env);
  if (!start) return std::nullopt;
  for (double& t : *times) t -= *start;
  // Times read as 0, 0.12, 0.04, 0.08 become 0, 0.04, 0.08, 0.12. The sort needs comparable
  // values, which the finite check in frame_time_lines provides.
  std::sort(times->begin(), times->end());  // packets come in decoding order
  return times;
}

std::optional<double> parse_number(std::string_view text) {
  text = trim(text);
  // std::from_chars accepts a minus sign but no leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12abc" is no number, and neither is a value too large for
  // a double.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads "30000/1001" as about 29.97 and a plain "25" as 25. An unreadable numerator gives 0,
// meaning no rate; a zero or unreadable denominator leaves the numerator as the rate, so nothing
// is divided by zero.
double parse_rate(std::string_view text) {
  size_t slash = text.find('/');
  std::string_view first = text.substr(0, slash);
  double num = parse_number(first).value_or(0.0);
  double den = 1.0;
  if (slash != std::string_view::npos) {
    std::string_view rest = text.substr(slash + 1);
    den = parse_number(rest.substr(0, rest.find('/'))).value_or(1.0);
  }
  if (num == 0) return 0;
  if (den == 0) return num;
  return num / den;
}

// Takes the result of find() directly, null included. Numeric text is refused here;
// number_or_numeric_text is the reader that allows it.
std::optional<double> json_number(const json::Value* member) {
  if (!member || !member->is_number()) return std::nullopt;
  return member->number;
}

// A missing or non-text member becomes an empty string, which parse_rate in turn reads as 0.
std::string json_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.is_object() ? object.find(key) : nullptr;
  return member && member->is_string() ? member->text : std::string();
}

}  // namespace qx::host
