// `qx-cli sample`: teaches one gate what its crossing looks like from a video
// and the moments the drone passes it, as one new sample set per moment.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <set>

#include "cli/judging.h"
#include "cli/judging_run.h"
#include "cli/report.h"
#include "cli/save_report.h"
#include "cli/judging_records.h"
#include "cli/track_resolve.h"
#include "core/signature.h"
#include "host/cache.h"
#include "host/decode.h"
#include "host/framing.h"
#include "host/probe.h"
#include "host/tool_location.h"
#include "host/window_times.h"
#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

double floor_round(double x) { return std::floor(x + 0.5); }

struct Plan {
  std::vector<double> cross, before, after;
  size_t size() const { return cross.size() + before.size() + after.size(); }
};

// The planned frame times of one crossing. `bound` is the last usable time:
// the duration, or no bound at all when the probe could not tell it.
Plan window_plan(const SimParams& sim, double f, double t, double bound, double gap) {
  Plan p;
  double c = std::clamp(t, 0.0, bound);
  double back = std::max(2.0, std::ceil(sim.learnCrossSeconds / 2 / f));
  double side = std::min(sim.learnSideMaxFrames, std::max(1.0, floor_round(sim.learnSideSeconds / f)));
  double start = std::max(back + 1, floor_round(gap / f));
  auto keep = [&](double x) { return x >= 0 && x <= bound; };
  for (double i = -back; i <= back; i += 1)
    if (keep(c + i * f)) p.cross.push_back(c + i * f);
  for (double j = side - 1; j >= 0; j -= 1)
    if (keep(c - (start + j) * f)) p.before.push_back(c - (start + j) * f);
  for (double j = 0; j < side; j += 1)
    if (keep(c + (start + j) * f)) p.after.push_back(c + (start + j) * f);
  return p;
}

struct Match {
  double time;
  Phase phase;
  size_t frame;  // index in the decode window
};

// A gate keeps at most this many samples; sampling drops the oldest beyond it.
constexpr size_t kMaxPoolSamples = 2400;
// A side frame at least this similar to some cross frame counts as a crossing.
constexpr double kNearDuplicateLimit = 0.97;

// The command line of `sample`.
struct SampleArgs {
  std::string track_path;
  std::string video;
  std::vector<double> times;  // seconds, command-line order
  std::string gate;
  std::optional<double> gap;
  std::optional<double> set;
  bool no_thumb = false;
};

std::optional<std::string> parse_sample_args(const std::vector<std::string>& args, const OptionMap& opts,
                                             SampleArgs& a) {
  auto track_path = resolve_track_path(args.empty() ? std::nullopt : std::optional<std::string>(args[0]), opts);
  if (!track_path) return track_path.error();
  a.track_path = *track_path;
  std::optional<std::string> video = option_value(opts, "video");
  if (!video) return "采样需要 --video <视频文件>";
  a.video = *video;
  std::vector<std::string> at_texts = option_values(opts, "at");
  if (at_texts.empty()) return "采样需要 --at <穿门时刻>（秒或 1:12.5），可重复给多个时刻一次采多套";
  for (const std::string& text : at_texts) {
    auto t = parse_time(text);
    if (!t) return t.error();
    a.times.push_back(*t);
  }
  std::optional<std::string> gate = option_value(opts, "gate");
  if (!gate) return "采样需要 --gate <门>：序号（从 1 起）/ 名称 / id 都行";
  a.gate = *gate;
  a.gap = option_number(opts, "gap");
  a.set = option_number(opts, "set");
  a.no_thumb = has_flag(opts, "no-thumb");
  return std::nullopt;
}

// The video, the track and the one gate a sampling works on.
struct SampleSetup {
  fs::path video;  // absolute
  host::DecodeSource source;
  host::VideoInfo info;
  Track track;
  size_t gate_index = 0;
  std::string aspect;
  // The last usable time: the duration, or no bound at all when the probe
  // cannot tell it, so that frames past the real end are simply not decoded
  // instead of every time being pulled into the first 0.05 s.
  bool known_length = false;
  double bound = 0;
  Rect region;      // the signature region in frame pixels
  double gap = 0;   // side gap, seconds
  double first_set = 0;
  double frame_interval = 0;
  // Every frame's presentation time, as the judge counts them; nothing when
  // ffprobe cannot list them (frames then count from each window's start).
  std::optional<std::vector<double>> frame_times;
};

std::optional<std::string> open_video_and_track(const SampleArgs& a, SampleSetup& s) {
  OpenedVideo opened;
  if (auto err = open_video(a.video, opened)) return err;
  s.video = std::move(opened.video);
  s.source = std::move(opened.source);
  s.info = opened.info;
  auto loaded = load_track(a.track_path);
  if (!loaded) return loaded.error();
  s.track = std::move(loaded).value();
  auto selected = select_gates(s.track, a.gate);
  if (!selected) return selected.error();
  if (selected->size() != 1) return "采样一次只能针对一个门，请把 --gate 指到具体的门";
  s.gate_index = selected->front();
  s.aspect = std::string(aspect_word(s.track.aspect.value_or(Aspect::ratio_16_9)));
  s.known_length = s.info.duration > 0;
  s.bound = s.known_length ? std::max(s.info.duration, 0.05) : std::numeric_limits<double>::infinity();
  return std::nullopt;
}

// The track's stored rectangle, else the framing of the first moment's frame.
void choose_region(const SampleArgs& a, SampleSetup& s) {
  Roi roi{0, 0, 1, 1};
  if (s.track.roi) {
    roi = *s.track.roi;
  } else {
    double at = s.known_length ? std::clamp(a.times.front(), 0.0, std::max(s.info.duration - 0.2, 0.0))
                               : std::max(a.times.front(), 0.0);
    if (auto r = host::frame_viewport(s.source.path, s.info, at, s.aspect)) {
      roi = *r;
    } else {
      std::cout << "  提示：这一帧没取到画面，取景退回整幅居中裁\n";
    }
  }
  const host::FrameSize size = host::frame_size(s.info);
  s.region = Rect{size.width * roi.x, size.height * roi.y, std::max(1.0, size.width * roi.w),
                  std::max(1.0, size.height * roi.h)};
}

// The pool's own gap wins over "--gap": every set of a pool must share one
// window, or the sets would not be comparable.
void choose_gap_and_first_set(const SampleArgs& a, const std::vector<Sample>& pool, SampleSetup& s) {
  s.gap = s.track.learnGapSeconds;
  if (std::optional<double> pool_gap = pool_gap_seconds(pool)) {
    s.gap = *pool_gap;
    if (a.gap && normalize_gap_seconds(*a.gap) != s.gap)
      std::cout << "  注意：本门已有样本按 " << whole_ms_text(s.gap)
                << "ms 档位采集，忽略 --gap，否则各套窗口不一致（要换档请先 --clear 清空本门样本）\n";
  } else if (a.gap) {
    s.gap = normalize_gap_seconds(*a.gap);
  }
  s.first_set = 0;
  for (const Sample& x : pool) s.first_set = std::max(s.first_set, x.setIndex + 1);
}

std::optional<std::string> check_first_set(const SampleArgs& a, SampleSetup& s) {
  if (!a.set) return std::nullopt;
  if (*a.set < 0 || *a.set >= static_cast<double>(MAX_SAMPLE_SETS))
    return "--set 范围是 0~" + std::to_string(MAX_SAMPLE_SETS - 1);
  if (*a.set != std::floor(*a.set))
    return "--set 只支持 0~" + std::to_string(MAX_SAMPLE_SETS - 1) + " 的整数（当前 " + format_number(*a.set) + "）";
  s.first_set = *a.set;
  return std::nullopt;
}

void print_sample_header(const SampleArgs& a, const SampleSetup& s) {
  char fps_text[32];
  std::snprintf(fps_text, sizeof fps_text, "%.2f", s.info.fps);
  std::cout << "视频：" << s.video.string()
            << (s.source.cached ? "（解码用缓存 " + s.source.path.filename().string() + "）" : std::string()) << " · "
            << shortest_decimal(s.info.width) << "x" << shortest_decimal(s.info.height) << " · " << fps_text
            << "fps · 约 " << format_time(s.info.duration) << "\n";
  std::cout << "赛道：" << s.track.name << " · 门 " << s.track.gates[s.gate_index].label << " · 画幅 " << s.aspect
            << " · 空档 " << whole_ms_text(s.gap) << "ms · 签名 " << s.track.sim.cols << " 列"
            << (a.no_thumb ? " · 不生成缩略图" : "") << "\n";
}

// Planned times and decoded frames pair up by their real presentation times,
// closest pairs first and within 0.75 of the frame interval, so that the
// asked moment keeps the frame nearest to it even where the video has fewer
// frames than the plan; cross times go first, so a crossing never loses its
// frames to a side. Planned times left without a frame are counted as lying
// outside the video (out of reach before its first frame or past its last)
// or between two frames.
struct Matched {
  std::vector<Match> matches;
  size_t outside = 0, between = 0;
};
Matched match_frames(const Plan& plan, const std::vector<std::optional<double>>& frame_times, double interval) {
  std::vector<bool> used(frame_times.size(), false);
  std::optional<double> first, last;
  for (const auto& t : frame_times)
    if (t) {
      if (!first) first = t;
      last = t;
    }
  const double reach = 0.75 * interval;
  Matched out;
  auto match = [&](const std::vector<double>& list, Phase phase) {
    struct Pair {
      double d;
      size_t planned, frame;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t n = 0; n < frame_times.size(); ++n) {
        if (used[n] || !frame_times[n]) continue;
        double d = std::fabs(*frame_times[n] - list[i]);
        if (d <= reach) pairs.push_back({d, i, n});
      }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.d < y.d; });
    std::vector<std::optional<size_t>> taken(list.size());
    for (const Pair& p : pairs) {
      if (taken[p.planned] || used[p.frame]) continue;
      taken[p.planned] = p.frame;
      used[p.frame] = true;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      if (taken[i]) out.matches.push_back({list[i], phase, *taken[i]});
      else if (!first || list[i] < *first - reach || list[i] > *last + reach) ++out.outside;
      else ++out.between;
    }
  };
  match(plan.cross, Phase::cross);
  match(plan.before, Phase::before);
  match(plan.after, Phase::after);
  return out;
}

std::vector<std::optional<std::string>> make_thumbnails(const SampleSetup& s, const host::TimedWindow& timed,
                                                        const std::vector<Match>& matches) {
  std::vector<std::optional<std::string>> thumbs(matches.size());
  std::cout << "  生成缩略图 " << matches.size() << " 张…" << std::flush;
  std::vector<std::string> batch = host::window_thumbnails(s.source.path, timed.window);
  if (!batch.empty()) {
    for (size_t m = 0; m < matches.size(); ++m) {
      // Thumbnail k belongs to frame k of the same window.
      if (matches[m].frame < batch.size()) thumbs[m] = batch[matches[m].frame];
    }
    std::cout << "完成\n";
  } else {
    for (size_t m = 0; m < matches.size(); ++m)
      thumbs[m] = host::frame_thumbnail(s.source.path, timed.seek_of(matches[m].frame));
    std::cout << "完成（批量导出失败，已逐帧补图）\n";
  }
  return thumbs;
}

// Side frames that look like a crossing would only compete with the cross
// frames: drop them across the whole pool, never all of one set's side.
// Returns how many were dropped.
size_t drop_cross_like_sides(std::vector<Sample>& pool) {
  std::vector<const Sample*> cross_samples;
  for (const Sample& x : pool)
    if (x.phase == Phase::cross) cross_samples.push_back(&x);
  std::set<double> set_indexes;
  for (const Sample& x : pool) set_indexes.insert(x.setIndex);
  std::vector<bool> removed(pool.size(), false);
  for (double si : set_indexes) {
    for (Phase side : {Phase::before, Phase::after}) {
      std::vector<size_t> idx = sample_indexes(pool, si, side);
      if (idx.empty()) continue;
      std::vector<double> score(idx.size(), -1);
      for (size_t q = 0; q < idx.size(); ++q)
        for (const Sample* c : cross_samples)
          score[q] = std::max(score[q], signature_similarity(pool[idx[q]].signature.gray, c->signature.gray));
      bool any_low = false;
      for (double sc : score) any_low = any_low || sc < kNearDuplicateLimit;
      if (any_low) {
        for (size_t q = 0; q < idx.size(); ++q)
          if (!(score[q] < kNearDuplicateLimit)) removed[idx[q]] = true;
      } else {
        size_t keep = 0;
        for (size_t q = 1; q < idx.size(); ++q)
          if (score[q] < score[keep]) keep = q;
        for (size_t q = 0; q < idx.size(); ++q)
          if (q != keep) removed[idx[q]] = true;
      }
    }
  }
  size_t count = 0;
  for (bool r : removed) count += r ? 1 : 0;
  pool = samples_kept(pool, removed);
  return count;
}

// Samples one crossing at time t as set s of the pool: plans the windows,
// decodes, matches, makes thumbnails and replaces the set. Adds the dropped
// side frames to removed_total.
std::optional<std::string> sample_one_set(const SampleArgs& a, const SampleSetup& setup, double t, double s,
                                          std::vector<Sample>& pool, size_t& removed_total) {
  if (t < 0 || (setup.known_length && t > setup.info.duration))
    return "穿门时刻 " + format_time(t) + " 超出视频范围（0 ~ " + format_time(setup.info.duration) + "）";
  std::set<double> sets;
  bool exists = false;
  for (const Sample& x : pool) {
    sets.insert(x.setIndex);
    exists = exists || x.setIndex == s;
  }
  if (!exists && sets.size() >= MAX_SAMPLE_SETS)
    return "本门已有 " + std::to_string(MAX_SAMPLE_SETS) + " 套（上限）：先删一套再采，或指定 --set 覆盖某一套";

  Plan plan = window_plan(setup.track.sim, setup.frame_interval, t, setup.bound, setup.gap);
  if (plan.size() == 0) return "时刻 " + format_time(t) + " 太靠视频边缘，前后没有可抽取的画面";

  std::vector<double> all;
  all.insert(all.end(), plan.cross.begin(), plan.cross.end());
  all.insert(all.end(), plan.before.begin(), plan.before.end());
  all.insert(all.end(), plan.after.begin(), plan.after.end());
  host::TimedWindow timed =
      host::timed_window(host::decode_window(setup.info.fps, setup.info.duration, all), setup.frame_times);
  std::vector<Signature> frames;
  std::vector<std::optional<double>> frame_times;
  auto decoded =
      host::decode_frames(setup.source.path, setup.info, timed.window, [&](const host::RgbaFrame& fr, size_t i) {
        frames.push_back(extract_signature(fr.view(), setup.region, setup.track.sim.cols));
        frame_times.push_back(timed.time_of(i));
      });
  if (!decoded) return decoded.error();

  Matched matched = match_frames(plan, frame_times, timed.window.interval);
  const std::vector<Match>& matches = matched.matches;
  size_t cross_matches = 0;
  for (const Match& m : matches) cross_matches += m.phase == Phase::cross ? 1 : 0;
  if (matches.empty()) return "时刻 " + format_time(t) + " 没有抽到任何帧：检查视频能否正常解码";
  if (cross_matches == 0) return "时刻 " + format_time(t) + " 没有取到穿门帧：检查时刻是否在视频有效范围内";
  std::vector<std::optional<std::string>> thumbs(matches.size());
  if (!a.no_thumb) thumbs = make_thumbnails(setup, timed, matches);

  std::vector<Sample> next;
  for (Sample& x : pool)
    if (x.setIndex != s) next.push_back(std::move(x));
  for (size_t m = 0; m < matches.size(); ++m) {
    Sample smp;
    smp.phase = matches[m].phase;
    smp.setIndex = s;
    smp.signature = frames[matches[m].frame];
    smp.signature.spread.reset();
    smp.thumb = thumbs[m];
    smp.videoId = setup.video.filename().string();
    smp.videoPath = setup.video.string();
    if (!setup.source.cache_id.empty()) smp.cacheId = setup.source.cache_id;
    smp.mediaTime = matches[m].time;
    smp.gapSeconds = setup.gap;
    next.push_back(std::move(smp));
  }
  if (next.size() > kMaxPoolSamples)
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(next.size() - kMaxPoolSamples));
  removed_total += drop_cross_like_sides(next);
  pool = std::move(next);

  std::cout << "  第 " << shortest_decimal(s + 1) << " 套（穿门 " << format_time(t) << "）：计划 " << plan.size()
            << " 帧，抽到 " << matches.size() << " 帧（进门前 " << plan.before.size() << " / 穿门 "
            << plan.cross.size() << " / 出门 " << plan.after.size() << "，穿门实际 " << cross_matches << "）"
            << (exists ? " · 覆盖原有同号套" : "") << "\n";
  if (matched.outside > 0) std::cout << "    提示：有 " << matched.outside << " 帧落在视频首尾之外，已跳过\n";
  if (matched.between > 0)
    std::cout << "    提示：有 " << matched.between << " 帧落在两帧之间（附近没有可用的视频帧），已跳过\n";
  return std::nullopt;
}

// The new pool becomes the gate's templates (when it has cross frames) and
// the other gates' empty pools are filled from their templates.
void store_pool(SampleSetup& s, std::vector<Sample> pool, size_t removed_total) {
  if (removed_total > 0)
    std::cout << "  侧翼去重：" << removed_total << " 帧与穿门帧几乎同帧，已剔除（它们只会替穿门帧抢分）\n";
  pool = renumber_sample_sets(pool);
  Gate& gate = s.track.gates[s.gate_index];
  s.track.samples[gate.id] = pool;
  TemplateSet split = split_by_phase(pool);
  if (!split.cross.empty()) gate.signatures = std::move(split);
  else std::cout << "  注意：采样池里没有穿门帧，门模板保持不变\n";
  std::vector<std::string> filled = backfill_sample_pools(s.track, {});
  if (!filled.empty()) std::cout << "  采样池补齐（其它门）：" << join_texts(filled, "、") << "\n";
  std::cout << "  门模板：" << phase_count_text(gate.signatures) << " · 采样池 " << count_sample_sets(pool) << " 套（"
            << sample_phase_counts_text(pool) << "）\n";
}

}  // namespace

CliResult cmd_sample(const std::vector<std::string>& args, const OptionMap& opts) {
  SampleArgs a;
  if (auto err = parse_sample_args(args, opts, a)) return cli_fail(*err);
  SampleSetup setup;
  if (auto err = open_video_and_track(a, setup)) return cli_fail(*err);
  choose_region(a, setup);
  std::vector<Sample> pool = gate_sample_pool(setup.track, setup.track.gates[setup.gate_index].id);
  choose_gap_and_first_set(a, pool, setup);
  if (auto err = check_first_set(a, setup)) return cli_fail(*err);
  print_sample_header(a, setup);

  double f = 1 / std::max(setup.info.fps, 1.0);
  setup.frame_interval = std::isfinite(f) ? std::clamp(f, 1.0 / 240, 1.0 / 10) : 1.0 / 30;
  setup.frame_times = host::probe_packet_times(setup.source.path);
  size_t removed_total = 0;
  for (size_t k = 0; k < a.times.size(); ++k)
    if (auto err = sample_one_set(a, setup, a.times[k], setup.first_set + static_cast<double>(k), pool, removed_total))
      return cli_fail(*err);
  store_pool(setup, std::move(pool), removed_total);
  return save_and_report(setup.track, a.track_path, save_options(opts), "（dry-run：抽帧与校验都通过，未写盘）");
}

}  // namespace qx
