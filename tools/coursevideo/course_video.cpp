// Renders a synthetic FPV race recording with known gate crossings and encodes
// it with libx264 through ffmpeg, so judging is tested on real compressed video.
//
//   qx_course_video --out FILE [--layout single|quad|dvr] [--laps N] [--fps F]
//                   [--lane-size WxH] [--seconds-per-gate S] [--gates N] [--info FILE]
//
// Each lane flies laps through the same course of gates. Around every crossing
// the lane shows the gate's frame growing out of the scenery (approach), the
// frame filling the picture (crossing), then that gate's own "after" view.
// Between gates the picture is scrolling scenery. The crossing times are
// written as JSON to the --info file, or to stdout without one: {"fps":..,"width":..,"height":..,"gates":N,
// "lanes":[{"lane":1,"crossings":[{"gate":0,"lap":0,"t":4.0},..]},..]}.
//
// Layouts: single (one lane fills the frame), quad (four lanes in a 2x2 grid,
// each on its own schedule; lane 4 stops flying after its first lap), dvr (one
// 4:3 lane between black side bars inside a 16:9 frame).
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string out;
  std::string info;
  std::string layout = "single";
  int laps = 3;
  int fps = 30;
  int lane_w = 320, lane_h = 180;
  double seconds_per_gate = 4.0;
  int gates = 3;  // per lap; at most 6 have textures of their own
};

struct Crossing {
  int gate, lap;
  double t;
};

struct LaneSchedule {
  double start = 2.0;  // time of the first crossing
  int laps = 3;
  std::vector<Crossing> crossings;
};

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Scenery seen between gates: sky, horizon and a ground that scrolls with time.
double scenery(double u, double v, double t, int lane) {
  double horizon = 0.42 + 0.03 * std::sin(t * 0.7 + lane);
  if (v < horizon) return 170 + 50 * (v / horizon) + 8 * std::sin(u * 9 + t);
  double d = (v - horizon) / (1 - horizon);
  double stripe = std::sin((1 / (d + 0.05)) * 3 + t * 6) * std::sin(u * 14 + t);
  return 70 + 35 * stripe + 25 * d;
}

// The gate's own texture: stripes whose direction and frequency tell the gates apart.
// Gates past the third turn their stripes a further 30 degrees and take
// frequencies between the first three, so no two gates share a direction and
// the stripes stay coarse enough to survive a small signature grid.
double gate_texture(int gate, double u, double v) {
  double angle = gate * 1.05 + 0.3 + (gate >= 3 ? 0.52 : 0);
  double f = gate < 3 ? 10 + gate * 7 : 13.5 + (gate % 3) * 7;
  double w = std::sin((u * std::cos(angle) + v * std::sin(angle)) * f);
  return w > 0 ? 235 : 25;
}

// The view after the gate: a large gate-specific shape over darkened scenery:
// rings for the first three gates, a checkerboard for the others.
double after_view(int gate, double u, double v, double t, int lane) {
  double base = scenery(u, v, t, lane) * 0.5;
  if (gate >= 3) {
    double cx = 0.25 + 0.25 * (gate % 3), cy = 0.5;
    double f = 14 + 6 * (gate % 3);
    bool inside = std::fabs(u - cx) < 0.3 && std::fabs(v - cy) < 0.35;
    return inside ? (std::sin(u * f) * std::sin(v * f) > 0 ? 215 : 40) : base;
  }
  double cx = 0.25 + 0.25 * gate, cy = 0.55;
  double r = std::hypot(u - cx, (v - cy) * 0.6);
  double rings = std::sin(r * (30 + 12 * gate)) > 0 ? 210 : 45;
  return r < 0.45 ? rings : base;
}

// The gate seen at `scale` (1 = its frame fills the picture), over the scenery.
double gate_picture(int g, double u, double v, double t, int lane, double scale) {
  double half_w = 0.5 * scale, half_h = 0.5 * scale;
  double bar = 0.28 * scale;
  double du = std::fabs(u - 0.5), dv = std::fabs(v - 0.5);
  bool inside_outer = du <= half_w && dv <= half_h;
  bool inside_inner = du <= half_w - bar && dv <= half_h - bar;
  if (inside_outer && !inside_inner) return gate_texture(g, u, v);
  return scenery(u, v, t, lane);
}

// Picture of one lane at time t, u and v in 0..1.
double lane_pixel(const LaneSchedule& s, double u, double v, double t, int lane) {
  const Crossing* near = nullptr;
  double best = 1e9;
  for (const Crossing& c : s.crossings) {
    double d = t - c.t;
    if (d > -1.6 && d < 1.6 && std::fabs(d) < best) {
      best = std::fabs(d);
      near = &c;
    }
  }
  if (!near) return scenery(u, v, t, lane);
  double d = t - near->t;
  int g = near->gate;
  // Within 0.3 s of the crossing the picture blends from the side views into
  // the full gate frame and out again, the same on both sides, so the crossing
  // frame is the one least like either side.
  const double full = 1.0, near_scale = 0.35;
  if (d > 0) {
    double w = clamp01(d / 0.3);
    double fade = clamp01((d - 1.2) / 0.4);
    double after = after_view(g, u, v, t, lane) * (1 - fade) + scenery(u, v, t, lane) * fade;
    return gate_picture(g, u, v, t, lane, full) * (1 - w) + after * w;
  }
  if (d > -0.3) {
    double w = -d / 0.3;
    return gate_picture(g, u, v, t, lane, full) * (1 - w) + gate_picture(g, u, v, t, lane, near_scale) * w;
  }
  // The approach: the gate frame grows out of the scenery.
  double scale = 0.12 + (near_scale - 0.12) * std::pow(clamp01((d + 1.6) / 1.3), 1.5);
  return gate_picture(g, u, v, t, lane, scale);
}

std::vector<LaneSchedule> schedules(const Options& o, int lanes) {
  std::vector<LaneSchedule> out(lanes);
  for (int l = 0; l < lanes; ++l) {
    LaneSchedule& s = out[l];
    s.start = 2.0 + 0.9 * l;
    s.laps = (lanes == 4 && l == 3) ? 1 : o.laps;
    double lap_seconds = o.gates * o.seconds_per_gate + 0.35 * l;  // lanes fly at different paces
    for (int lap = 0; lap < s.laps; ++lap)
      for (int g = 0; g < o.gates; ++g) {
        double t = s.start + lap * lap_seconds + g * o.seconds_per_gate;
        // Crossings fall on frame times so "within one frame" is well defined.
        t = std::round(t * o.fps) / o.fps;
        s.crossings.push_back({g, lap, t});
      }
    // One extra crossing of the first gate closes the last lap.
    double t = s.start + s.laps * lap_seconds;
    s.crossings.push_back({0, s.laps, std::round(t * o.fps) / o.fps});
  }
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--out") o.out = next();
    else if (a == "--info") o.info = next();
    else if (a == "--layout") o.layout = next();
    else if (a == "--laps") o.laps = std::atoi(next().c_str());
    else if (a == "--fps") o.fps = std::atoi(next().c_str());
    else if (a == "--seconds-per-gate") o.seconds_per_gate = std::atof(next().c_str());
    else if (a == "--gates") o.gates = std::atoi(next().c_str());
    else if (a == "--lane-size") {
      std::string s = next();
      if (std::sscanf(s.c_str(), "%dx%d", &o.lane_w, &o.lane_h) != 2) return false;
    } else return false;
  }
  return !o.out.empty() && o.laps >= 1 && o.fps >= 1 && o.gates >= 1 && o.gates <= 6 && o.lane_w >= 16 && o.lane_h >= 16 &&
         (o.layout == "single" || o.layout == "quad" || o.layout == "dvr");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: qx_course_video --out FILE [--layout single|quad|dvr] [--laps N] [--fps F] "
                         "[--lane-size WxH] [--seconds-per-gate S] [--gates N] [--info FILE]\n");
    return 2;
  }
  const int lanes = o.layout == "quad" ? 4 : 1;
  int W = o.lane_w, H = o.lane_h;
  int lane_x0 = 0, lane_w = o.lane_w;
  if (o.layout == "quad") {
    W = o.lane_w * 2;
    H = o.lane_h * 2;
  } else if (o.layout == "dvr") {
    lane_w = (o.lane_h * 4 / 3) & ~1;  // a 4:3 picture centred in the 16:9 frame
    lane_x0 = (W - lane_w) / 2;
  }
  std::vector<LaneSchedule> sched = schedules(o, lanes);
  double end = 0;
  for (const LaneSchedule& s : sched) end = std::max(end, s.crossings.back().t + 2.0);
  const int frames = static_cast<int>(std::ceil(end * o.fps));

  int fd[2];
  if (pipe(fd) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd[0], 0);
    close(fd[0]);
    close(fd[1]);
    std::string size = std::to_string(W) + "x" + std::to_string(H);
    std::string rate = std::to_string(o.fps);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
           "-s", size.c_str(), "-r", rate.c_str(), "-i", "pipe:0", "-c:v", "libx264", "-preset", "veryfast", "-crf",
           "23", "-pix_fmt", "yuv420p", "-g", "60", o.out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd[0]);
  std::vector<uint8_t> frame(static_cast<size_t>(W) * H);
  for (int n = 0; n < frames; ++n) {
    double t = static_cast<double>(n) / o.fps;
    std::fill(frame.begin(), frame.end(), 0);
    for (int l = 0; l < lanes; ++l) {
      int ox = lanes == 4 ? (l % 2) * o.lane_w : lane_x0;
      int oy = lanes == 4 ? (l / 2) * o.lane_h : 0;
      int lw = lanes == 4 ? o.lane_w : lane_w;
      for (int y = 0; y < o.lane_h; ++y)
        for (int x = 0; x < lw; ++x) {
          double v = lane_pixel(sched[l], (x + 0.5) / lw, (y + 0.5) / o.lane_h, t, l);
          frame[static_cast<size_t>(oy + y) * W + ox + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
        }
    }
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t w = write(fd[1], frame.data() + off, frame.size() - off);
      if (w <= 0) return 1;
      off += static_cast<size_t>(w);
    }
  }
  close(fd[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }

  FILE* info = o.info.empty() ? stdout : std::fopen(o.info.c_str(), "w");
  if (!info) return 1;
  std::fprintf(info, "{\"fps\":%d,\"width\":%d,\"height\":%d,\"gates\":%d,\"seconds\":%.3f,\"lanes\":[", o.fps, W, H, o.gates,
              static_cast<double>(frames) / o.fps);
  for (int l = 0; l < lanes; ++l) {
    std::fprintf(info, "%s{\"lane\":%d,\"laps\":%d,\"crossings\":[", l ? "," : "", l + 1, sched[l].laps);
    for (size_t i = 0; i < sched[l].crossings.size(); ++i) {
      const Crossing& c = sched[l].crossings[i];
      std::fprintf(info, "%s{\"gate\":%d,\"lap\":%d,\"t\":%.4f}", i ? "," : "", c.gate, c.lap, c.t);
    }
    std::fprintf(info, "]}");
  }
  std::fprintf(info, "]}\n");
  if (info != stdout) std::fclose(info);
  return 0;
}
