#include "cli/judging_run.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/phase_times.h"
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "host/decode.h"
#include "host/tool_location.h"
#include "platform/os.h"
#include "base/text.h"

namespace qx {
namespace fs = std::filesystem;

// The buffer takes the longest fixed form a double can need, a little over 300 characters for
// values near 1e308 or 1e-308, so the conversion's error code is not read. 1e-7 comes out as
// 0.0000001.
std::string plain_decimal(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The track is resolved first, so its error wins when both track and video are missing. The check
// for the video option matters later: prepare_run_video dereferences that option without testing
// it again.
std::optional<std::string> prepare_run_start(const std::vector<std::string>& args, const OptionMap& opts,
                                             const std::string& no_video, RunSetup& run) {
  auto path = resolve_track_path(args.empty() ? std::nullopt : std::optional<std::string>(args[0]), opts);
  if (!path) return path.error();
  run.track_path = *path;
  if (!option_value(opts, "video")) return no_video;
  return std::nullopt;
}

std::optional<std::string> open_video(const std::string& video_text, OpenedVideo& out) {
  if (auto ok = host::check_ffmpeg(); !ok) return ok.error();
  out.video = fs::absolute(platform::path_from_text(video_text)).lexically_normal();
  // With the error_code overload a path that cannot be examined gives the not-found message
  // instead of throwing.
  std::error_code ec;
  if (!fs::exists(out.video, ec)) return "找不到视频：" + out.video.string();
  out.source = host::decode_source(out.video);
  // The probe reads the file that will be decoded, which may be the prepared copy, so size, rate
  // and duration match the frames that arrive.
  auto info = host::probe_video(out.source.path);
  if (!info) return info.error();
  out.info = info.value();
  return std::nullopt;
}

// Frames are scored eight at a time, with four batches' room (scan_frames).
constexpr size_t kBatch = 8, kSlots = 4;

// The scan's decoder on a thread of its own from the moment the range is
// known. Until scan_frames hands over its stages the first frame waits in the
// reader (ffmpeg blocks on the full pipe); a scan that is never handed over is
// stopped when the setup goes.
class EarlyScan {
 public:
  EarlyScan(const RunSetup& run, double from, double to) : from_(from), to_(to) {
    forward_.group = kBatch;
    forward_.slots = kSlots;
    forward_.cut = [this](const host::RgbaFrame& frame, size_t index, size_t slot) {
      if (const host::StagedScan* s = stages()) s->cut(frame, index, slot);
    };
    forward_.step = [this](size_t slot, size_t first, size_t count) {
      const host::StagedScan* s = stages();
      return s && s->step(slot, first, count);
    };
    thread_ = std::thread([this, path = run.source.path, info = run.info, from, to] {
      result_ = host::stream_frames(path, info, from, to, forward_);
    });
  }
  EarlyScan(const EarlyScan&) = delete;
  EarlyScan& operator=(const EarlyScan&) = delete;
  ~EarlyScan() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
    }
    handed_.notify_all();
    thread_.join();
  }

  bool covers(double from, double to) const { return from == from_ && to == to_; }

  // Runs the scan's stages over the frames (on the decoder's thread) and
  // gives what stream_frames gives.
  Result<size_t> finish(const host::StagedScan& stages) {
    {
      std::lock_guard lock(mutex_);
      stages_ = &stages;
    }
    handed_.notify_all();
    thread_.join();
    return std::move(result_);
  }

 private:
  const host::StagedScan* stages() {
    std::unique_lock lock(mutex_);
    handed_.wait(lock, [&] { return stages_ || dropped_; });
    return dropped_ ? nullptr : stages_;
  }

  double from_ = 0, to_ = 0;
  host::StagedScan forward_;
  std::mutex mutex_;
  std::condition_variable handed_;
  const host::StagedScan* stages_ = nullptr;
  bool dropped_ = false;
  Result<size_t> result_ = Error{""};
  std::thread thread_;
};

namespace {

// The range as prepare_run_frame will take it, when the options give one.
std::shared_ptr<EarlyScan> start_early_scan(const RunSetup& run, const OptionMap& opts) {
  auto from = parse_time(option_value(opts, "from").value_or("0"));
  if (!from) return nullptr;
  double to = run.info.duration;
  if (auto to_text = option_value(opts, "to")) {
    auto t = parse_time(*to_text);
    if (!t) return nullptr;
    to = *t;
  }
  if (to <= *from) return nullptr;
  return std::make_shared<EarlyScan>(run, *from, to);
}

}  // namespace

std::optional<std::string> prepare_run_video(const OptionMap& opts, RunSetup& run, host::PendingFrameTimes* frame_times) {
  OpenedVideo opened;
  if (auto err = open_video(*option_value(opts, "video"), opened)) return err;
  run.video = std::move(opened.video);
  run.source = std::move(opened.source);
  run.info = opened.info;
  note_phase("probe");
  // ffprobe's pass over every frame decodes the whole video; it runs while the
  // track is read and the session is built, and is waited for only when its
  // times are needed. A command failing meanwhile ends it.
  if (frame_times) *frame_times = host::PendingFrameTimes::start(run.source.path);
  run.early = start_early_scan(run, opts);
  auto track = load_track(run.track_path);
  if (!track) return track.error();
  run.track = std::move(track).value();
  note_phase("track");
  double lanes = option_number(opts, "lanes").value_or(1);
  if (lanes != 1 && lanes != 4) return std::string("--lanes 只支持 1（采样视频 / 单路）或 4（四宫格比赛录像）");
  run.lanes = static_cast<uint32_t>(lanes);
  return std::nullopt;
}

std::optional<std::string> prepare_run_frame(const OptionMap& opts, RunSetup& run) {
  auto from = parse_time(option_value(opts, "from").value_or("0"));
  if (!from) return from.error();
  run.from = *from;
  run.to = run.info.duration;
  if (auto to_text = option_value(opts, "to")) {
    auto to = parse_time(*to_text);
    if (!to) return to.error();
    run.to = *to;
  }
  // Equal bounds are refused too. Without --to the end is the probed duration, so --from at 30
  // seconds in a 20 second video ends here.
  if (run.to <= run.from) return "--from " + format_time(run.from) + " 必须早于 --to " + format_time(run.to);

  run.aspect = run.track.aspect == Aspect::ratio_4_3 ? "4:3" : "16:9";
  const std::string other = run.aspect == "16:9" ? "4:3" : "16:9";
  const bool single = run.lanes == 1;
  // A region stored in the track wins. Otherwise a single-lane video has its picture area measured
  // from a frame, with the full frame as fallback, and a four-lane one gets a crop computed from
  // its size alone.
  if (run.track.roi) {
    run.roi = *run.track.roi;
  } else if (single) {
    // Looks one second past the start, but no later than 0.2 seconds before the end and never
    // before zero: from 9.5 in a 10 second video gives 9.8 instead of 10.5. An unknown duration,
    // zero here, is replaced by the end of the range.
    double d = run.info.duration > 0 ? run.info.duration : run.to;
    double at = std::min(std::max(run.from + 1, 0.0), std::max(d - 0.2, 0.0));
    run.roi = host::frame_viewport(run.source.path, run.info, at, run.aspect).value_or(Roi{0, 0, 1, 1});
  } else {
    run.roi = host::center_crop_roi(run.info.width, run.info.height, run.aspect);
  }
  // alt_roi stays empty for a track with one aspect. For a dual one it is worked out even when the
  // track brings its own main region.
  if (run.track.dualAspect) {
    run.alt_roi = single ? host::frame_viewport(run.source.path, run.info, run.from + 1, other).value_or(Roi{0, 0, 1, 1})
                         : host::center_crop_roi(run.info.width, run.info.height, other);
  }
  run.layout = host::lane_layout(run.info.width, run.info.height, single);
  return std::nullopt;
}

JudgeSetup build_run_config(const RunSetup& run, const std::vector<size_t>& gates, bool enabled_only) {
  std::vector<LaneRect> lanes;
  for (const host::LaneViewport& v : run.layout) lanes.push_back({v.lane, v.rect()});
  return build_judge_config(run.track, lanes, gates, enabled_only, run.roi, run.alt_roi);
}

ScanResult scan_frames(RunSetup& run, JudgeSession& session, bool json, const std::function<double(size_t)>& time_of,
                       const std::function<bool(size_t, double, const std::vector<FrameEntry>&)>& after_push,
                       const ScanPrelude* prelude) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // Frames are scored eight at a time: with full sample pools the templates
  // outweigh the processor's cache many times over, and a batch reads them
  // once for all eight frames. The decoder's reader cuts each frame's
  // signatures into a batch as the frame arrives (the session's cut list is
  // all it reads), so no frame is kept and ffmpeg does not wait while a batch
  // is scored; four batches give the scoring room to fall behind for a moment.
  struct Slot {
    FrameBatch batch;
    double cut_ms[kBatch];
  };
  struct Scored {
    size_t index;
    double ms;  // cutting and scoring, so far
    std::vector<GateScores> scores;
  };
  std::vector<Slot> slots(kSlots);
  std::deque<Scored> waiting;
  std::vector<GateScores> scores;
  const size_t gates = session.gates.size();
  ScanResult out;
  out.last_t = run.from;
  bool stopped = false, judging = prelude == nullptr;
  std::optional<std::string> refused;

  // Before the first frame is judged: the caller's last preparation.
  auto start_judging = [&] {
    judging = true;
    if (prelude->finish) refused = prelude->finish();
    if (refused) stopped = true;
  };
  // Judges the waiting frames in order, each at its time.
  auto judge_waiting = [&] {
    for (; !waiting.empty() && !stopped; waiting.pop_front()) {
      Scored& w = waiting.front();
      const double t = time_of(w.index);
      auto start = Clock::now();
      const std::vector<FrameEntry>& entries = judge_scores(session, w.scores.data(), t * 1000);
      add_judge_time(run.judge_times, w.ms + ms(Clock::now() - start));
      if (out.frames == 0) note_phase("first-frame");
      out.frames = w.index + 1;
      out.last_t = t;
      if (!after_push(w.index, t, entries)) {
        stopped = true;
        break;
      }
      if (!json && out.frames % 600 == 0) {
        std::cerr << "\r  已扫 " << out.frames << " 帧 · "
                  << format_time(static_cast<double>(out.frames) / std::max(run.info.fps, 1.0)) << "   "
                  << std::flush;
      }
    }
  };

  host::StagedScan scan;
  scan.group = kBatch;
  scan.slots = kSlots;
  scan.cut = [&](const host::RgbaFrame& frame, size_t, size_t slot) {
    Slot& s = slots[slot];
    const size_t k = s.batch.size;
    auto start = Clock::now();
    add_frame(session, s.batch, frame.view());
    s.cut_ms[k] = ms(Clock::now() - start);
  };
  scan.step = [&](size_t slot, size_t first, size_t count) {
    Slot& s = slots[slot];
    if (stopped) return false;
    auto start = Clock::now();
    score_batch(session, s.batch, scores);
    // A frame's judge time: cutting its own signatures, its share of the
    // batch's scoring and its detectors.
    const double share = ms(Clock::now() - start) / static_cast<double>(count);
    for (size_t k = 0; k < count; ++k) {
      waiting.push_back({first + k, s.cut_ms[k] + share,
                         std::vector<GateScores>(scores.begin() + k * gates, scores.begin() + (k + 1) * gates)});
    }
    if (!judging && (waiting.size() >= prelude->max_waiting || (prelude->ready && prelude->ready())))
      start_judging();
    if (judging) judge_waiting();
    return !stopped;
  };
  std::shared_ptr<EarlyScan> early = std::move(run.early);
  auto r = early && early->covers(run.from, run.to) ? early->finish(scan)
                                                     : host::stream_frames(run.source.path, run.info, run.from, run.to, scan);
  if (!judging) start_judging();
  judge_waiting();
  note_phase("scan");
  if (!json && judging && !refused) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
  if (refused) {
    out.ok = false;
    out.error = *refused;
  } else if (!r) {
    out.ok = false;
    out.error = r.error();
  }
  return out;
}

json::Value scan_stats_json(const RunSetup& run) {
  json::Value st = json::Value::object();
  st.set("dropped", json::Value::from_int(0));
  // 60 fps gives about 16.667; a rate below 1 counts as 1 and gives 1000.
  st.set("frameIntervalMs", json_num3(1000 / std::max(run.info.fps, 1.0)));
  st.set("judgeMs", judge_time_stats(run.judge_times));
  return st;
}

std::string track_header_line(const RunSetup& run) {
  return "赛道：" + run.track.name + " · 画幅 " + run.aspect + (run.track.dualAspect ? " · 双画幅取优" : "") + " · " +
         (run.lanes == 1 ? "单路" : "四宫格") + "\n";
}

std::string video_header_line(const RunSetup& run) {
  char fps[32];
  std::snprintf(fps, sizeof fps, "%.2f", run.info.fps);
  return "视频：" + run.video.string() +
         (run.source.cached ? "（解码用缓存 " + run.source.path.filename().string() + "）" : std::string()) + " · " +
         shortest_decimal(run.info.width) + "x" + shortest_decimal(run.info.height) + " · " + fps + "fps · 扫描 " +
         format_time(run.from) + " ~ " + format_time(run.to) + "\n";
}

}  // namespace qx
