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
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "cli/support.h"
#include "core/signature.h"
#include "host/cache.h"
#include "host/decode.h"
#include "host/framing.h"
#include "host/probe.h"
#include "host/tool_location.h"
#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

double floor_round(double x) { return std::floor(x + 0.5); }

struct Planned {
  double time;
  Phase phase;
};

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


}  // namespace

CliResult cmd_sample(const std::vector<std::string>& args, const OptionMap& opts) {
  // 1-4: the command line.
  auto track_path = resolve_track_path(args.empty() ? std::nullopt : std::optional<std::string>(args[0]), opts);
  if (!track_path) return cli_fail(track_path.error());
  std::optional<std::string> video_opt = option_value(opts, "video");
  if (!video_opt) return cli_fail("采样需要 --video <视频文件>");
  std::vector<std::string> at_texts = option_values(opts, "at");
  if (at_texts.empty()) return cli_fail("采样需要 --at <穿门时刻>（秒或 1:12.5），可重复给多个时刻一次采多套");
  std::vector<double> times;
  for (const std::string& text : at_texts) {
    auto t = parse_time(text);
    if (!t) return cli_fail(t.error());
    times.push_back(*t);
  }
  std::optional<std::string> gate_opt = option_value(opts, "gate");
  if (!gate_opt) return cli_fail("采样需要 --gate <门>：序号（从 1 起）/ 名称 / id 都行");

  // 5-7: tools, video, probe, track.
  if (auto ok = host::check_ffmpeg(); !ok) return cli_fail(ok.error());
  fs::path video = fs::absolute(fs::path(*video_opt)).lexically_normal();
  std::error_code ec;
  if (!fs::exists(video, ec)) return cli_fail("找不到视频：" + video.string());
  host::DecodeSource source = host::decode_source(video);
  auto info_r = host::probe_video(source.path);
  if (!info_r) return cli_fail(info_r.error());
  const host::VideoInfo info = info_r.value();
  auto loaded = load_track(*track_path);
  if (!loaded) return cli_fail(loaded.error());
  Track track = std::move(loaded).value();

  // 8: exactly one gate.
  auto selected = select_gates(track, *gate_opt);
  if (!selected) return cli_fail(selected.error());
  if (selected->size() != 1) return cli_fail("采样一次只能针对一个门，请把 --gate 指到具体的门");
  const size_t gate_index = selected->front();
  const std::string gate_id = track.gates[gate_index].id;
  const std::string gate_label = track.gates[gate_index].label;
  const std::string aspect = std::string(aspect_word(track.aspect.value_or(Aspect::ratio_16_9)));

  // A probe that cannot tell the length leaves the times unbounded: frames past
  // the real end are simply not decoded, instead of every time being pulled
  // into the first 0.05 s.
  const bool known_length = info.duration > 0;
  const double bound = known_length ? std::max(info.duration, 0.05) : std::numeric_limits<double>::infinity();

  // 9: region of interest.
  Roi roi{0, 0, 1, 1};
  if (track.roi) {
    roi = *track.roi;
  } else {
    double at = known_length ? std::clamp(times.front(), 0.0, std::max(info.duration - 0.2, 0.0))
                             : std::max(times.front(), 0.0);
    if (auto r = host::frame_viewport(source.path, info, at, aspect)) {
      roi = *r;
    } else {
      std::cout << "  提示：这一帧没取到画面，取景退回整幅居中裁\n";
    }
  }
  const host::FrameSize size = host::frame_size(info);
  const Rect region{size.width * roi.x, size.height * roi.y, std::max(1.0, size.width * roi.w),
                    std::max(1.0, size.height * roi.h)};

  // 10: side gap.
  std::vector<Sample> pool = gate_sample_pool(track, gate_id);
  double gap = track.learnGapSeconds;
  std::optional<double> gap_opt = option_number(opts, "gap");
  if (std::optional<double> pool_gap = pool_gap_seconds(pool)) {
    gap = *pool_gap;
    if (gap_opt && normalize_gap_seconds(*gap_opt) != gap)
      std::cout << "  注意：本门已有样本按 " << whole_ms_text(gap)
                << "ms 档位采集，忽略 --gap，否则各套窗口不一致（要换档请先 --clear 清空本门样本）\n";
  } else if (gap_opt) {
    gap = normalize_gap_seconds(*gap_opt);
  }

  // 11: first set index.
  double first_set = 0;
  for (const Sample& s : pool) first_set = std::max(first_set, s.setIndex + 1);
  if (std::optional<double> set_opt = option_number(opts, "set")) {
    if (*set_opt < 0 || *set_opt >= 15) return cli_fail("--set 范围是 0~14");
    first_set = *set_opt;
  }

  // 12: header.
  const bool no_thumb = has_flag(opts, "no-thumb");
  char fps_text[32];
  std::snprintf(fps_text, sizeof fps_text, "%.2f", info.fps);
  std::cout << "视频：" << video.string()
            << (source.cached ? "（解码用缓存 " + source.path.filename().string() + "）" : std::string()) << " · "
            << shortest_decimal(info.width) << "x" << shortest_decimal(info.height) << " · " << fps_text
            << "fps · 约 " << format_time(info.duration) << "\n";
  std::cout << "赛道：" << track.name << " · 门 " << gate_label << " · 画幅 " << aspect << " · 空档 " << whole_ms_text(gap)
            << "ms · 签名 " << track.sim.cols << " 列" << (no_thumb ? " · 不生成缩略图" : "") << "\n";

  double f = 1 / std::max(info.fps, 1.0);
  f = std::isfinite(f) ? std::clamp(f, 1.0 / 240, 1.0 / 10) : 1.0 / 30;

  const std::string video_name = video.filename().string();
  size_t removed_total = 0;
  for (size_t k = 0; k < times.size(); ++k) {
    const double t = times[k];
    const double s = first_set + static_cast<double>(k);
    if (t < 0 || (known_length && t > info.duration))
      return cli_fail("穿门时刻 " + format_time(t) + " 超出视频范围（0 ~ " + format_time(info.duration) + "）");
    std::set<double> sets;
    bool exists = false;
    for (const Sample& x : pool) {
      sets.insert(x.setIndex);
      exists = exists || x.setIndex == s;
    }
    if (!exists && sets.size() > 14) return cli_fail("本门已有 15 套（上限）：先删一套再采，或指定 --set 覆盖某一套");

    Plan plan = window_plan(track.sim, f, t, bound, gap);
    if (plan.size() == 0) return cli_fail("时刻 " + format_time(t) + " 太靠视频边缘，前后没有可抽取的画面");

    std::vector<double> all;
    all.insert(all.end(), plan.cross.begin(), plan.cross.end());
    all.insert(all.end(), plan.before.begin(), plan.before.end());
    all.insert(all.end(), plan.after.begin(), plan.after.end());
    host::DecodeWindow window = host::decode_window(info.fps, info.duration, all);
    std::vector<Signature> frames;
    auto decoded = host::decode_frames(source.path, info, window, [&](const host::RgbaFrame& fr, size_t) {
      frames.push_back(extract_signature(fr.view(), region, track.sim.cols));
    });
    if (!decoded) return cli_fail(decoded.error());

    // Each planned time takes the nearest unused decoded frame within 0.75 of
    // the frame interval.
    std::vector<bool> used(frames.size(), false);
    std::vector<Match> matches;
    size_t cross_matches = 0;
    auto match = [&](const std::vector<double>& list, Phase phase) {
      for (double pt : list) {
        std::optional<size_t> best;
        double best_d = 0;
        for (size_t n = 0; n < frames.size(); ++n) {
          if (used[n]) continue;
          double d = std::fabs(window.start + static_cast<double>(n) * window.interval - pt);
          if (!best || d < best_d) {
            best = n;
            best_d = d;
          }
        }
        if (best && best_d <= 0.75 * window.interval) {
          used[*best] = true;
          matches.push_back({pt, phase, *best});
          if (phase == Phase::cross) ++cross_matches;
        }
      }
    };
    match(plan.cross, Phase::cross);
    match(plan.before, Phase::before);
    match(plan.after, Phase::after);
    if (matches.empty()) return cli_fail("时刻 " + format_time(t) + " 没有抽到任何帧：检查视频能否正常解码");
    if (cross_matches == 0) return cli_fail("时刻 " + format_time(t) + " 没有取到穿门帧：检查时刻是否在视频有效范围内");

    std::vector<std::optional<std::string>> thumbs(matches.size());
    if (!no_thumb) {
      std::cout << "  生成缩略图 " << matches.size() << " 张…" << std::flush;
      std::vector<std::string> batch = host::window_thumbnails(source.path, window);
      if (!batch.empty()) {
        for (size_t m = 0; m < matches.size(); ++m) {
          // Thumbnail k belongs to frame k of the same window.
          if (matches[m].frame < batch.size()) thumbs[m] = batch[matches[m].frame];
        }
        std::cout << "完成\n";
      } else {
        for (size_t m = 0; m < matches.size(); ++m) thumbs[m] = host::frame_thumbnail(source.path, matches[m].time);
        std::cout << "完成（批量导出失败，已逐帧补图）\n";
      }
    }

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
      smp.videoId = video_name;
      smp.videoPath = video.string();
      if (!source.cache_id.empty()) smp.cacheId = source.cache_id;
      smp.mediaTime = matches[m].time;
      smp.gapSeconds = gap;
      next.push_back(std::move(smp));
    }
    if (next.size() > 2400) next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(next.size() - 2400));

    // Side frames that look like a crossing would only compete with the cross
    // frames: drop them across the whole pool, never all of one set's side.
    std::vector<const Sample*> cross_samples;
    for (const Sample& x : next)
      if (x.phase == Phase::cross) cross_samples.push_back(&x);
    std::set<double> set_indexes;
    for (const Sample& x : next) set_indexes.insert(x.setIndex);
    std::vector<bool> removed(next.size(), false);
    for (double si : set_indexes) {
      for (Phase side : {Phase::before, Phase::after}) {
        std::vector<size_t> idx = sample_indexes(next, si, side);
        if (idx.empty()) continue;
        std::vector<double> score(idx.size(), -1);
        for (size_t q = 0; q < idx.size(); ++q)
          for (const Sample* c : cross_samples)
            score[q] = std::max(score[q], signature_similarity(next[idx[q]].signature.gray, c->signature.gray));
        bool any_low = false;
        for (double sc : score) any_low = any_low || sc < 0.97;
        if (any_low) {
          for (size_t q = 0; q < idx.size(); ++q)
            if (!(score[q] < 0.97)) removed[idx[q]] = true;
        } else {
          size_t keep = 0;
          for (size_t q = 1; q < idx.size(); ++q)
            if (score[q] < score[keep]) keep = q;
          for (size_t q = 0; q < idx.size(); ++q)
            if (q != keep) removed[idx[q]] = true;
        }
      }
    }
    for (bool r : removed) removed_total += r ? 1 : 0;
    pool = samples_kept(next, removed);

    std::cout << "  第 " << shortest_decimal(s + 1) << " 套（穿门 " << format_time(t) << "）：计划 " << plan.size()
              << " 帧，抽到 " << matches.size() << " 帧（进门前 " << plan.before.size() << " / 穿门 "
              << plan.cross.size() << " / 出门 " << plan.after.size() << "，穿门实际 " << cross_matches << "）"
              << (exists ? " · 覆盖原有同号套" : "") << "\n";
    if (matches.size() < plan.size())
      std::cout << "    提示：有 " << plan.size() - matches.size() << " 帧落在视频首尾之外或未被解码，已跳过\n";
  }

  if (removed_total > 0)
    std::cout << "  侧翼去重：" << removed_total << " 帧与穿门帧几乎同帧，已剔除（它们只会替穿门帧抢分）\n";
  pool = renumber_sample_sets(pool);
  track.samples[gate_id] = pool;
  Gate& gate = track.gates[gate_index];
  TemplateSet split = split_by_phase(pool);
  if (!split.cross.empty()) gate.signatures = std::move(split);
  else std::cout << "  注意：采样池里没有穿门帧，门模板保持不变\n";
  std::vector<std::string> filled = backfill_sample_pools(track, {});
  if (!filled.empty()) {
    std::string joined;
    for (size_t i = 0; i < filled.size(); ++i) joined += (i ? "、" : "") + filled[i];
    std::cout << "  采样池补齐（其它门）：" << joined << "\n";
  }
  size_t pb = 0, pc = 0, pa = 0;
  for (const Sample& x : pool) (x.phase == Phase::before ? pb : x.phase == Phase::cross ? pc : pa) += 1;
  std::cout << "  门模板：前" << gate.signatures.before.size() << "/穿" << gate.signatures.cross.size() << "/出"
            << gate.signatures.after.size() << " · 采样池 " << count_sample_sets(pool) << " 套（进门前" << pb
            << "/穿门" << pc << "/出门" << pa << "）\n";

  SaveOptions save;
  save.dry_run = has_flag(opts, "dry-run");
  save.backup = has_flag(opts, "backup");
  auto saved = save_track(track, *track_path, save);
  if (!saved) return cli_fail(saved.error());
  if (save.dry_run) {
    std::cout << "\n（dry-run：抽帧与校验都通过，未写盘）\n";
  } else {
    if (saved->backup_path) std::cout << "  已备份原文件：" << *saved->backup_path << "\n";
    std::cout << "\n已写回：" << *track_path << "（" << format_size(static_cast<double>(saved->text.size())) << "）\n";
  }
  return cli_ok();
}

}  // namespace qx
