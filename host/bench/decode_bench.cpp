// Decode throughput of a scan: how close stream_frames comes to the fastest a
// reader of ffmpeg's pipe can go. Three figures of the same ffmpeg command (the
// argument list of a test or run scan):
//   - decoder to null: ffmpeg's standard output on /dev/null, no pipe at all;
//   - minimal reader: a tiny reader of our own, pipe raised to 1 MiB, reading
//     1 MiB pieces and dropping them (the floor for any pipe reader);
//   - stream_frames: the real scan with an empty per-frame step (the decoder's
//     planes over the pipe, converted to RGBA by the core).
// and two of the RGBA the scaler makes, for comparison:
//   - exact rgba: stream_frames when ffmpeg converts on its exact path (what a
//     format the core does not convert costs);
//   - simd rgba: the minimal reader on ffmpeg's default conversion, whose bytes
//     depend on the processor (what scans cost before).
//
//   qx_decode_bench [--video FILE] [--seconds S] [--runs N]
//                   [--mode all|null|minimal|stream|exact|simd] [--seconds-only]
//
// Without --video a 1080p60 H.264 clip of S seconds (default 20) of testsrc2 is
// encoded once (libx264 veryfast) and kept in the build folder. With N runs
// (default 5) the modes take turns, so a slow spell of the machine hits each
// alike, and the medians are compared. --seconds-only prints just the median
// wall time of the one chosen mode (for scripts).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/probe.h"
#include "host/tool_location.h"
#include "host/video_tools.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::host::VideoInfo;

constexpr size_t kPiece = 1 << 20;

struct Options {
  std::string video;
  int seconds = 20;
  int runs = 5;  // a shared machine varies by several percent from run to run
  std::string mode = "all";
  bool seconds_only = false;
};

// One timed run: wall seconds, CPU seconds of this process and of ffmpeg, and
// the frames (whole frame sizes) that came through.
struct Figure {
  double wall = 0;
  double self_cpu = 0;
  double child_cpu = 0;
  size_t frames = 0;
  bool ok = false;
};

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

template <class F>
Figure timed(F&& body) {
  Figure f;
  double self0 = cpu_seconds(RUSAGE_SELF), child0 = cpu_seconds(RUSAGE_CHILDREN);
  auto t0 = std::chrono::steady_clock::now();
  f.ok = body(f.frames);
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
  f.child_cpu = cpu_seconds(RUSAGE_CHILDREN) - child0;
  return f;
}

bool make_clip(const fs::path& clip, int seconds) {
  fs::create_directories(clip.parent_path());
  fs::path part = clip;
  part.replace_extension(".part.mp4");
  std::string source = "testsrc2=size=1920x1080:rate=60:duration=" + std::to_string(seconds);
  std::fprintf(stderr, "encoding %s (%d s of 1080p60, once)...\n", clip.c_str(), seconds);
  qx::platform::Command cmd{"ffmpeg",
                            {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p", part.string()},
                            nullptr,
                            qx::platform::Stdio::null,
                            qx::platform::Stdio::inherit};
  auto status = qx::platform::run(cmd);
  if (!status || !status->success()) return false;
  std::error_code ec;
  fs::rename(part, clip, ec);
  return !ec;
}

// The scan's ffmpeg command: the same argument list stream_frames uses for a
// whole-video test or run (no "-ss", "-t" the probed duration).
std::vector<std::string> scan_args(const fs::path& video, const VideoInfo& info) {
  std::optional<double> length;
  if (info.duration > 0) length = info.duration;
  return qx::host::raw_decode_args(qx::host::media_arg(video), std::nullopt, length,
                                   qx::host::raw_picture(info).pix_fmt);
}

// The RGBA argument list without the exact scaler flags.
std::vector<std::string> simd_rgba_args(const fs::path& video, const VideoInfo& info) {
  std::optional<double> length;
  if (info.duration > 0) length = info.duration;
  auto args = qx::host::raw_decode_args(qx::host::media_arg(video), std::nullopt, length, "rgba");
  auto at = std::find(args.begin(), args.end(), "-sws_flags");
  if (at != args.end()) args.erase(at, at + 2);
  return args;
}

Figure to_null(const std::string& ffmpeg, const std::vector<std::string>& args) {
  return timed([&](size_t&) {
    qx::platform::Command cmd{ffmpeg, args, nullptr, qx::platform::Stdio::null, qx::platform::Stdio::inherit};
    auto status = qx::platform::run(cmd);
    return status && status->success();
  });
}

// The reference reader, written against the system alone so that nothing of
// the project's own process layer is in the figure.
Figure minimal_reader(const std::string& ffmpeg, const std::vector<std::string>& args, size_t frame_bytes,
                      long* pipe_size) {
  return timed([&](size_t& frames) {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return false;
    *pipe_size = ::fcntl(fd[0], F_SETPIPE_SZ, static_cast<int>(kPiece)) < 0 ? -1 : ::fcntl(fd[0], F_GETPIPE_SZ);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    std::vector<char*> argv{const_cast<char*>(ffmpeg.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd[1]);
    if (rc != 0) {
      ::close(fd[0]);
      return false;
    }
    std::vector<char> piece(kPiece);
    size_t total = 0;
    for (;;) {
      ssize_t n = ::read(fd[0], piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(fd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    frames = total / frame_bytes;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
}

Figure stream(const fs::path& video, const VideoInfo& info) {
  return timed([&](size_t& frames) {
    auto r = qx::host::stream_frames(video, info, 0, info.duration, [](const qx::host::RgbaFrame&, size_t) {});
    if (!r) {
      std::fprintf(stderr, "stream_frames: %s\n", r.error().c_str());
      return false;
    }
    frames = r.value();
    return true;
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--video") o.video = next();
    else if (a == "--seconds") o.seconds = std::atoi(next().c_str());
    else if (a == "--runs") o.runs = std::atoi(next().c_str());
    else if (a == "--mode") o.mode = next();
    else if (a == "--seconds-only") o.seconds_only = true;
    else return false;
  }
  bool mode_ok = o.mode == "all" || o.mode == "null" || o.mode == "minimal" || o.mode == "stream" ||
                 o.mode == "exact" || o.mode == "simd";
  return mode_ok && o.seconds >= 1 && o.runs >= 1 && o.runs <= 20 && !(o.seconds_only && o.mode == "all");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: qx_decode_bench [--video FILE] [--seconds S] [--runs N] "
                 "[--mode all|null|minimal|stream|exact|simd] [--seconds-only]\n");
    return 2;
  }
  fs::path video = o.video;
  if (video.empty()) {
    video = fs::path(QX_BENCH_DIR) / ("testsrc2-1080p60-" + std::to_string(o.seconds) + "s.mp4");
    if (!fs::exists(video) && !make_clip(video, o.seconds)) {
      std::fprintf(stderr, "could not encode the bench clip\n");
      return 1;
    }
  }
  auto info = qx::host::probe_video(video);
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().c_str());
    return 1;
  }
  const qx::host::FrameSize size = qx::host::frame_size(info.value());
  const size_t frame_bytes = qx::host::raw_picture(info.value()).frame_bytes(size.width, size.height);
  VideoInfo rgba_info = info.value();
  rgba_info.pix_fmt.clear();  // no format the core converts: RGBA from the scaler's exact path
  const std::vector<std::string> simd_args = simd_rgba_args(video, info.value());
  const std::string ffmpeg = qx::host::tool_program("ffmpeg");
  const std::vector<std::string> args = scan_args(video, info.value());

  const bool all = o.mode == "all";
  const std::vector<std::string> modes =
      all ? std::vector<std::string>{"null", "minimal", "stream", "exact", "simd"} : std::vector<std::string>{o.mode};
  std::vector<std::vector<Figure>> figures(modes.size());
  long pipe_size = 0;
  for (int run = 0; run < o.runs; ++run) {
    for (size_t m = 0; m < modes.size(); ++m) {
      long simd_pipe = 0;
      Figure f = modes[m] == "null"      ? to_null(ffmpeg, args)
                 : modes[m] == "minimal" ? minimal_reader(ffmpeg, args, frame_bytes, &pipe_size)
                 : modes[m] == "exact"   ? stream(video, rgba_info)
                 : modes[m] == "simd"    ? minimal_reader(ffmpeg, simd_args, size.bytes(), &simd_pipe)
                                         : stream(video, info.value());
      if (!f.ok) {
        std::fprintf(stderr, "%s run failed\n", modes[m].c_str());
        return 1;
      }
      figures[m].push_back(f);
    }
  }

  std::vector<double> walls(modes.size());
  for (size_t m = 0; m < modes.size(); ++m) {
    std::vector<double> w;
    for (const Figure& f : figures[m]) w.push_back(f.wall);
    walls[m] = median(w);
  }
  if (o.seconds_only) {
    std::printf("%.3f\n", walls[0]);
    return 0;
  }

  std::printf("video: %s\n", video.c_str());
  std::printf("  %gx%g, %.2f fps, %.2f s, %s; %zu bytes per frame on the pipe (%zu as RGBA); %d run%s per mode\n",
              info->width, info->height, info->fps, info->duration, info->pix_fmt.c_str(), frame_bytes, size.bytes(),
              o.runs, o.runs == 1 ? "" : "s");
  std::printf("  ffmpeg");
  for (const auto& a : args) std::printf(" %s", a.c_str());
  std::printf("\n\n");
  auto label = [](const std::string& mode) {
    return mode == "null"      ? "decoder to /dev/null"
           : mode == "minimal" ? "minimal reader (1 MiB)"
           : mode == "exact"   ? "exact rgba stream_frames"
           : mode == "simd"    ? "simd rgba minimal reader"
                               : "stream_frames";
  };
  std::printf("%-24s %9s %8s %10s %10s %8s %9s %10s\n", "", "wall s", "frames", "frames/s", "ffmpeg cpu", "own cpu",
              "vs null", "vs minimal");
  const auto find = [&](const char* mode) -> std::optional<double> {
    for (size_t m = 0; m < modes.size(); ++m)
      if (modes[m] == mode) return walls[m];
    return std::nullopt;
  };
  const auto null_wall = find("null"), minimal_wall = find("minimal");
  for (size_t m = 0; m < modes.size(); ++m) {
    std::vector<double> child, self;
    for (const Figure& f : figures[m]) {
      child.push_back(f.child_cpu);
      self.push_back(f.self_cpu);
    }
    const Figure& last = figures[m].back();
    std::printf("%-24s %9.2f", label(modes[m]), walls[m]);
    if (modes[m] == "null") std::printf(" %8s %10s", "-", "-");  // nothing to count on /dev/null
    else std::printf(" %8zu %10.1f", last.frames, static_cast<double>(last.frames) / walls[m]);
    std::printf(" %10.2f %8.2f", median(child), median(self));
    if (null_wall) std::printf(" %8.3fx", walls[m] / *null_wall);
    else std::printf(" %9s", "-");
    if (minimal_wall) std::printf(" %9.3fx", walls[m] / *minimal_wall);
    else std::printf(" %10s", "-");
    std::printf("\n");
  }
  if (o.runs > 1) {
    std::printf("\nper run (wall s):\n");
    for (size_t m = 0; m < modes.size(); ++m) {
      std::printf("  %-22s", label(modes[m]));
      for (const Figure& f : figures[m]) std::printf(" %7.2f", f.wall);
      std::printf("\n");
    }
  }
  if (minimal_wall) std::printf("\nminimal reader's pipe: %ld bytes\n", pipe_size);
  if (auto s = find("stream"); s && minimal_wall) {
    // The difference is the core's conversion to RGBA, done in this process.
    std::printf("stream_frames vs minimal reader: %+.1f%%\n", (*s / *minimal_wall - 1) * 100);
  }
  if (auto s = find("stream"), simd = find("simd"), exact = find("exact"); s && simd && exact) {
    std::printf("stream_frames vs the scaler's RGBA: %+.1f%% against its default (SIMD) path, %+.1f%% against "
                "its exact path\n",
                (*s / *simd - 1) * 100, (*s / *exact - 1) * 100);
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("peak RSS of this process: %.1f MiB (one frame is %.1f MiB)\n", self.ru_maxrss / 1024.0,
              frame_bytes / 1048576.0);
  return 0;
}
