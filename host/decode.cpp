#include "host/decode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#if defined(__linux__)
#endif

#include "host/tool_location.h"
#include "host/video_tools.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::host {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunk = 1 << 20;  // 1 MiB
// With the default 64 KiB pipe ffmpeg blocks a hundred and more times per
// 1080p frame and the wake-ups cost more than the copying: a 1 MiB pipe takes
// a 1080p scan from about 1.8 times a bare reader's time to within a few
// percent of it.
constexpr size_t kPipeBytes = 1 << 20;

uint32_t whole_pixels(double v) {
  if (!(v >= 1)) return 1;  // NaN too
  double f = std::floor(v);
  if (!(f < static_cast<double>(std::numeric_limits<uint32_t>::max()))) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(f);
}

// The folder exists only while the thumbnails are made, whatever happens.
struct FolderGuard {
  fs::path path;
  ~FolderGuard() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string thumbnail_of(const std::string& jpeg) { return "data:image/jpeg;base64," + base64_encode(jpeg); }

}  // namespace

FrameSize frame_size(const VideoInfo& info) {
  return FrameSize{whole_pixels(info.width), whole_pixels(info.height)};
}

DecodeWindow decode_window(double fps, double duration, const std::vector<double>& times) {
  DecodeWindow w;
  w.interval = 1.0 / std::max(fps, 1.0);
  bool any = false;
  double lo = 0, hi = 0;
  for (double t : times) {
    if (!std::isfinite(t) || t < 0) continue;
    if (!any) {
      lo = hi = t;
      any = true;
    } else {
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  }
  if (!any) return w;
  w.start = std::max(lo - 2 * w.interval, 0.0);
  double reach = hi + 2 * w.interval;
  w.end = std::min((duration > 0 ? duration : reach) + w.interval, reach);
  return w;
}

Result<FrameReader> FrameReader::open(const fs::path& video, const VideoInfo& info,
                                      const DecodeRequest& request, const HostEnv& env) {
  const bool scan = request.use == DecodeUse::scan;
  RawPicture picture = raw_picture(info);
  platform::Command cmd{tool_program("ffmpeg", env),
                        raw_decode_args(media_arg(video), request.start, request.length, picture.pix_fmt),
                        &env.vars,
                        platform::Stdio::pipe, scan ? platform::Stdio::inherit : platform::Stdio::null,
                        kPipeBytes};
  auto child = platform::Child::start(cmd);
  if (!child) {
    return Error{"启动 ffmpeg 失败：" + child.error().message + (scan ? "（确认 PATH 里有 ffmpeg）" : "")};
  }
  if (!child->has_stdout()) return Error{scan ? "拿不到 ffmpeg 的输出管道" : "ffmpeg 没有输出管道"};
  FrameReader reader;
  reader.child_ = std::move(child.value());
  reader.size_ = frame_size(info);
  reader.picture_ = std::move(picture);
  reader.use_ = request.use;
  reader.path_ = platform::path_text(video);
  return reader;
}

Result<bool> FrameReader::next(RgbaFrame& frame) {
  if (ended_) return false;
  const size_t rgba_bytes = size_.bytes();
  if (frame.pixels.size() != rgba_bytes) frame.pixels.resize(rgba_bytes);
  frame.width = size_.width;
  frame.height = size_.height;
  const bool planar = picture_.layout.has_value();
  const size_t bytes = picture_.frame_bytes(size_.width, size_.height);
  if (planar && planes_.size() != bytes) planes_.resize(bytes);
  uint8_t* into = planar ? planes_.data() : frame.pixels.data();
  size_t filled = 0;
  while (filled < bytes) {
    auto n = child_.read(into + filled, std::min(bytes - filled, kReadChunk));
    if (!n) return Error{"读 ffmpeg 输出失败：" + n.error().message};
    if (n.value() == 0) {
      ended_ = true;
      return false;
    }
    filled += n.value();
  }
  if (planar) {
    YuvPicture yuv = packed_picture(*picture_.layout, size_.width, size_.height, planes_.data());
    yuv.matrix = picture_.matrix;
    yuv.range = picture_.range;
    // A large frame takes about as long to convert as ffmpeg takes to decode
    // it; its lower half goes to a second thread so that the reader keeps up.
    const uint32_t top = size_.height >= 256 ? size_.height / 4 * 2 : size_.height;
    if (top < size_.height) {
      std::thread lower([&] {
        yuv_to_rgba(picture_rows(yuv, top, size_.height - top), frame.pixels.data() + size_t(top) * size_.width * 4);
      });
      yuv_to_rgba(picture_rows(yuv, 0, top), frame.pixels.data());
      lower.join();
    } else {
      yuv_to_rgba(yuv, frame.pixels.data());
    }
  }
  ++frames_;
  return true;
}

Result<size_t> FrameReader::finish() {
  auto status = child_.wait();
  ended_ = true;
  if (!status) return Error{"等待 ffmpeg 退出失败：" + status.error().message};
  if (frames_ == 0 && !status->success()) {
    return Error{"ffmpeg 解码失败（退出码 " + exit_code_text(status.value()) + "）：" + path_};
  }
  return frames_;
}

void FrameReader::stop() {
  child_.kill();
  ended_ = true;
}

std::optional<RgbaFrame> grab_frame(const fs::path& video, const VideoInfo& info, double time,
                                    const HostEnv& env) {
  DecodeWindow w = decode_window(info.fps, info.duration, {time});
  if (w.empty()) return std::nullopt;
  auto reader = FrameReader::open(video, info, {w.start, w.end - w.start, DecodeUse::window}, env);
  if (!reader) return std::nullopt;
  RgbaFrame frame;
  auto got = reader->next(frame);
  reader->stop();  // one frame is all that is wanted; the rest is not decoded
  if (!got || !got.value()) return std::nullopt;
  return frame;
}

namespace {

// A frame buffer of `bytes`, on 2 MiB pages where the system grants them: the
// pipe's copy into a 1080p frame otherwise walks some two thousand 4 KiB pages
// per frame, which costs a scan several percent. A hint only; elsewhere the
// buffer is simply reserved.
void reserve_frame(RgbaFrame& frame, size_t bytes) {
  frame.pixels.reserve(bytes);
  platform::advise_huge_pages(frame.pixels.data(), bytes);
}

Result<size_t> read_all(Result<FrameReader> reader, const FrameStep& step) {
  if (!reader) return Error{reader.error()};
  RgbaFrame frame;
  reserve_frame(frame, reader->size().bytes());
  for (;;) {
    auto got = reader->next(frame);
    if (!got) return Error{got.error()};
    if (!got.value()) break;
    step(frame, reader->frames() - 1);
  }
  return reader->finish();
}

// A staged scan: a reader thread reads each frame into the one frame buffer
// and hands it to the caller's cut at once, so ffmpeg is never kept waiting
// while the caller's step works on earlier frames; the steps run on the
// calling thread, one group of frames at a time, in frame order. The reader
// waits only when every slot holds a group the step has not taken yet.
Result<size_t> staged_all(Result<FrameReader> opened, const StagedScan& scan) {
  if (!opened) return Error{opened.error()};
  FrameReader& reader = opened.value();
  const size_t group = std::max<size_t>(scan.group, 1), slots = std::max<size_t>(scan.slots, 1);
  struct Published {
    size_t first, count;
  };
  std::vector<Published> ready(slots);  // by slot, valid while the slot is taken
  size_t taken = 0;       // slots cut and not yet stepped
  bool ended = false;     // the reader published its last group (or failed)
  bool abandon = false;   // the caller's side is leaving early
  std::optional<std::string> failure;
  std::mutex mutex;
  std::condition_variable changed;

  std::thread filler([&] {
    RgbaFrame frame;
    reserve_frame(frame, reader.size().bytes());
    size_t index = 0;
    for (size_t slot = 0;; slot = (slot + 1) % slots) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken < slots || abandon; });
        if (abandon) return;
      }
      // The slot is the reader's alone until it is published.
      size_t count = 0;
      Result<bool> got = false;
      while (count < group) {
        got = reader.next(frame);
        if (!got || !got.value()) break;
        {
          std::lock_guard lock(mutex);
          if (abandon) return;
        }
        scan.cut(frame, index + count, slot);
        ++count;
      }
      const bool last = !got || !got.value();
      {
        std::lock_guard lock(mutex);
        if (!got) failure = got.error();
        if (count > 0) {
          ready[slot] = {index, count};
          ++taken;
        }
        ended = last;
      }
      changed.notify_all();
      index += count;
      if (last) return;
    }
  });
  // Whatever way this function is left, the thread is not left running.
  struct Join {
    std::thread& thread;
    std::mutex& mutex;
    bool& abandon;
    std::condition_variable& changed;
    ~Join() {
      {
        std::lock_guard lock(mutex);
        abandon = true;
      }
      changed.notify_all();
      if (thread.joinable()) thread.join();
    }
  } join{filler, mutex, abandon, changed};

  size_t stepped = 0;
  for (size_t slot = 0;; slot = (slot + 1) % slots) {
    Published p;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return taken > 0 || ended; });
      if (taken == 0) break;  // the groups published before the end all came first
      p = ready[slot];
    }
    const bool more = scan.step(slot, p.first, p.count);
    stepped = p.first + p.count;
    if (!more) {
      {
        std::lock_guard lock(mutex);
        abandon = true;
      }
      changed.notify_all();
      filler.join();  // the reader sees the stop after the frame it is reading, if any
      reader.stop();
      return stepped;
    }
    {
      std::lock_guard lock(mutex);
      --taken;
    }
    changed.notify_all();
  }
  filler.join();
  if (failure) return Error{*failure};
  return reader.finish();
}

// A scan from `from` (the video's start when not positive) to `to` (its end
// when not after `from`).
DecodeRequest scan_request(double from, double to) {
  DecodeRequest request;
  request.use = DecodeUse::scan;
  if (from > 0) request.start = from;
  if (to > from) request.length = to - from;
  return request;
}

}  // namespace

Result<size_t> decode_frames(const fs::path& video, const VideoInfo& info, const DecodeWindow& window,
                             const FrameStep& step, const HostEnv& env) {
  if (window.empty()) return size_t{0};
  return read_all(
      FrameReader::open(video, info, {window.start, window.end - window.start, DecodeUse::window}, env),
      step);
}

Result<size_t> stream_frames(const fs::path& video, const VideoInfo& info, double from, double to,
                             const FrameStep& step, const HostEnv& env) {
  return read_all(FrameReader::open(video, info, scan_request(from, to), env), step);
}

Result<size_t> stream_frames(const fs::path& video, const VideoInfo& info, double from, double to,
                             const StagedScan& scan, const HostEnv& env) {
  return staged_all(FrameReader::open(video, info, scan_request(from, to), env), scan);
}

std::vector<std::string> window_thumbnails(const fs::path& video, const DecodeWindow& window,
                                           const HostEnv& env) {
  // A private folder of our own under a random name: nothing another user
  // placed in the temporary folder can be written through or read back.
  auto made = platform::make_private_dir(platform::temp_dir(),
                                         "qx-thumb-" + std::to_string(platform::process_id()) + "-");
  if (!made) return {};
  FolderGuard folder{made.value()};

  platform::Command cmd{tool_program("ffmpeg", env),
                        thumbnail_batch_args(media_arg(video), std::max(window.start, 0.0),
                                             std::max(window.end - window.start, 0.1),
                                             platform::path_text(folder.path / "%05d.jpg")),
                        &env.vars, platform::Stdio::null, platform::Stdio::null};
  auto status = platform::run(cmd);
  if (!status || !status->success()) return {};

  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> thumbs;
  for (const auto& name : names) {
    std::ifstream in(folder.path / name, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    thumbs.push_back(thumbnail_of(bytes));
  }
  return thumbs;
}

std::optional<std::string> frame_thumbnail(const fs::path& video, double time, const HostEnv& env) {
  platform::Command cmd{tool_program("ffmpeg", env),
                        single_thumbnail_args(media_arg(video), std::max(time, 0.0)), &env.vars,
                        platform::Stdio::pipe, platform::Stdio::null};
  auto child = platform::Child::start(cmd);
  if (!child) return std::nullopt;
  std::string jpeg;
  auto status = child->wait(&jpeg);
  if (!status || !status->success() || jpeg.empty()) return std::nullopt;
  return thumbnail_of(jpeg);
}

std::string base64_encode(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace qx::host
