// `qx-cli run`: replays a whole race recording through judging, the gate order
// check and lap timing, lane by lane, as the page's race test does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/judging.h"
#include "cli/judging_run.h"
#include "cli/judging_text.h"
#include "cli/lap_report.h"
#include "cli/phase_times.h"
#include "cli/report.h"
#include "timing/run_order.h"
#include "cli/judging_records.h"
#include "host/tool_location.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

// The command line of `run` beyond what every judging run reads.
struct RunArgs {
  uint32_t target = 3;
  std::string mode = "auto";  // auto, same, same-gate, split or split-gate
  bool require_finish = false;
  bool marks = false;
  double tolerance = 500;  // ms
  bool json = false;

  // False for "auto" as well; cmd_run settles that case from the gates.
  bool split_mode() const { return mode == "split" || mode == "split-gate"; }
};

// Returns the failure text, or nothing on success. Fields are filled on the way, so after a
// failure the struct is only partly set and must not be used.
std::optional<std::string> parse_run_args(const OptionMap& opts, RunArgs& a) {
  if (option_value(opts, "gate"))
    return "整赛道测试要让所有启用门一起走顺序与计时，不支持 --gate；只测一个门请用 test --gate";
  if (std::optional<double> laps = option_number(opts, "laps")) {
    // Refuses 0, 31 and 2.5 alike, which also makes the cast to an unsigned integer below exact.
    // Text that is not a number gives no value at all and leaves the default of 3.
    if (!(*laps >= 1 && *laps <= 30 && *laps == std::floor(*laps)))
      return "--laps 只支持 1~30 的整数（当前 " + format_number(*laps) + "）";
    a.target = static_cast<uint32_t>(*laps);
  }
  a.mode = unicode_lower(option_value(opts, "mode").value_or("auto"));
  if (a.mode.empty()) a.mode = "auto";
  if (a.mode != "auto" && a.mode != "same" && a.mode != "same-gate" && !a.split_mode())
    return "--mode 只支持 same（起点=终点）或 split（起点与终点分开）";
  a.require_finish = has_flag(opts, "require-finish");
  a.marks = has_flag(opts, "marks");
  a.tolerance = option_number(opts, "tolerance").value_or(500);
  a.json = has_flag(opts, "json");
  return std::nullopt;
}

// The enabled gates in track order; a gate without cross templates would
// break the order check, so the run refuses to start with one.
std::optional<std::string> judged_gates(const Track& track, std::vector<size_t>& enabled,
                                        std::vector<GateBrief>& briefs) {
  // The two lists grow together: briefs[k] describes track.gates[enabled[k]]. Both must come in
  // empty.
  for (size_t i = 0; i < track.gates.size(); ++i) {
    const Gate& g = track.gates[i];
    if (!g.enabled) continue;
    enabled.push_back(i);
    briefs.push_back({g.id, g.label, g.kind, g.enabled});
  }
  if (enabled.empty()) return "赛道里没有启用的门：先在界面启用要判定的门，再跑整赛道测试";
  std::vector<std::string> unusable;
  for (size_t i : enabled) {
    const Gate& g = track.gates[i];
    TemplateSource src = choose_template_source(g, gate_sample_pool(track, g.id));
    // A gate without cross templates still passes when its learned discriminator is both switched
    // on and present; either one alone is not enough.
    if (src.templates.cross.empty() && !(g.sim.useLearned && g.discriminator)) unusable.push_back(g.label);
  }
  // The labels are gathered over all enabled gates first, so one message names every gate that
  // needs sampling.
  if (!unusable.empty())
    return "这些门没有穿门模板，顺序过门会断：" + join_texts(unusable, "、") + "（先采样；只想看已有门的命中请用 test）";
  return std::nullopt;
}

void print_run_header(std::ostream& head, const RunSetup& run, const RunOutcome& outcome) {
  head << track_header_line(run) << video_header_line(run);
  head << "计时口径：" << (outcome.split_decision ? "起点与终点分开" : "起点=终点") << " · 目标 " << outcome.target
       << " 圈 · 过门顺序 " << (run.track.gateOrder == GateOrder::strict ? "顺序" : "无序")
       << (run.track.timingGatePriority ? " · 计时门优先" : "") << "\n";
  std::vector<std::string> listed;
  // Numbers count the judged gates, not the track's: with the second of three gates disabled, the
  // third is listed as 2.
  for (size_t k = 0; k < outcome.briefs.size(); ++k)
    listed.push_back(std::to_string(k + 1) + ". " + outcome.briefs[k].label);
  head << "判定门（按赛道顺序）：" << join_texts(listed, " → ") << "\n";
  head << "说明：与界面「打开竞速录像 + 赛道测试」同链路（判定 → 顺序校验 → 圈速计时），不写盘、不推主机\n\n";
}

// Each lane's place in the gate order and its timing so far. A pass the order
// refuses is marked on its hit and kept for the report; an accepted pass of a
// timing gate presses the lane's lap timer.
struct LapState {
  // These references point into the caller's RunOutcome and RunSetup, which must outlive this
  // object. The arrays below are indexed by lane - 1, as lanes count from 1.
  const std::vector<GateBrief>& briefs;
  const Track& track;
  bool split_decision;
  uint32_t target;
  LapTimer timer;
  OrderProgress progress[kLaneCount];
  LaneTiming timing[kLaneCount];

  // Entry k belongs to stats[k], and record_frame must have run on the same entries first, because
  // a refusal is written to the newest hit of that gate.
  void take_passes(std::vector<LaneGateStats>& stats, const std::vector<FrameEntry>& entries) {
    for (size_t k = 0; k < entries.size() && k < stats.size(); ++k) {
      if (!entries[k].pass) continue;
      const GatePass& p = *entries[k].pass;
      const uint32_t lane = stats[k].lane;
      if (lane < 1 || lane > kLaneCount) continue;
      OrderVerdict v =
          check_gate_order(briefs, track.gateOrder, track.timingGatePriority, progress[lane - 1], p.gateId);
      if (!v.accepted) {
        HitRecord& hit = stats[k].hits.back();
        hit.accepted = false;
        hit.reason = v.reason;
        // The cap limits the list alone; the hit has already been marked as refused above, so the
        // accepted counts stay right beyond it.
        if (timing[lane - 1].rejected.size() < kMaxRejected)
          timing[lane - 1].rejected.push_back({p.gateId, p.gateLabel, v.reason, p.at});
        continue;
      }
      size_t gi = 0;
      while (gi < briefs.size() && briefs[gi].id != p.gateId) ++gi;
      // An index equal to the size means that no brief has this gate id. Middle gates advance the
      // order check but never press the timer.
      if (gi < briefs.size() && briefs[gi].kind != GateKind::middle)
        press_lap_timer(timer, split_decision, target, briefs, gi, lane, p.at, timing[lane - 1]);
    }
  }
};

// The lanes' results at the end of the scan and the checks they fail.
void finish_outcome(const RunSetup& run, const RunArgs& args, const LapState& laps, const ScanResult& scan,
                    const std::vector<LaneGateStats>& stats, RunOutcome& outcome) {
  // The moment at which running lanes are measured, in milliseconds: the last scanned frame, or
  // the start of the range when nothing was scanned.
  const double now = scan.frames > 0 ? scan.last_t * 1000 : run.from * 1000;
  for (const host::LaneViewport& v : run.layout) {
    LaneResult l;
    l.lane = v.lane;
    l.summary = lane_summary(laps.timer, v.lane - 1, now).value_or(LaneSummary{});
    l.timing = laps.timing[v.lane - 1];
    // The lane keeps addresses of elements of stats, so the vector must not grow or move until the
    // report is written.
    for (const LaneGateStats& s : stats)
      if (s.lane == v.lane) l.gates.push_back(&s);
    outcome.lanes.push_back(std::move(l));
  }
  // Only marks_failed adds a failure; no_marks does not. A tolerance of 500 ms is printed as 0.50
  // s.
  if (args.marks && outcome.marks == marks_failed) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "穿门标记对账不达标（容差 ±%.2fs）", args.tolerance / 1000);
    outcome.failures.push_back(buf);
  }
  // Every lane of the layout has to finish, idle ones included. If lanes 2 and 4 of four do not,
  // the two are joined into a single failure.
  if (args.require_finish) {
    std::vector<std::string> unfinished;
    for (const LaneResult& l : outcome.lanes)
      if (l.summary.status != LaneStatus::finished) unfinished.push_back(std::to_string(l.lane) + " 号通道");
    if (!unfinished.empty()) outcome.failures.push_back(join_texts(unfinished, "、") + "未完赛");
  }
}

}  // namespace

// Prepares the run, scans it and reports it, stopping at the first failure. The lane results are
// built after the scan, and the report is printed even when checks fail.
CliResult cmd_run(const std::vector<std::string>& args, const OptionMap& opts) {
  RunSetup run;
  if (auto err = prepare_run_start(args, opts, "整赛道测试需要 --video <视频文件>", run)) return cli_fail(*err);
  RunArgs a;
  if (auto err = parse_run_args(opts, a)) return cli_fail(*err);
  if (auto err = prepare_run_video(opts, run)) return cli_fail(*err);
  std::vector<size_t> enabled;
  RunOutcome outcome;
  outcome.target = a.target;
  outcome.marks_checked = a.marks;
  outcome.tolerance = a.tolerance;
  outcome.require_finish = a.require_finish;
  if (auto err = judged_gates(run.track, enabled, outcome.briefs)) return cli_fail(*err);
  // Needs the briefs filled by judged_gates. In auto mode a start, a middle and a finish gate give
  // split, since two gates are non-middle and the first is not "both"; a single "both" gate gives
  // same-gate.
  outcome.split_decision = a.mode == "auto" ? is_split_track(outcome.briefs) : a.split_mode();
  if (auto err = prepare_run_frame(opts, run)) return cli_fail(*err);

  JudgeSetup setup = build_run_config(run, enabled, false);
  JudgeSession session = new_session(std::move(setup.config));
  note_phase("session");
  // A reference into setup, of which only the config was moved away; setup must live until the
  // report is done, as lane results point into these stats.
  std::vector<LaneGateStats>& stats = setup.stats;
  // The timer's own split follows the mode as given; auto leaves it same-gate.
  LapState laps{outcome.briefs, run.track, outcome.split_decision, a.target, new_lap_timer(a.target, a.split_mode()),
                {}, {}};

  // With "--json" the header goes to stderr, so that stdout carries nothing but the document from
  // here.
  print_run_header(a.json ? std::cerr : std::cout, run, outcome);
  // Frame times are computed from the index instead of by repeated adding, so rounding does not
  // build up: at 25 fps from 10 s, frame 50 is asked for at 12 s.
  const double step = 1 / (run.info.fps > 1 ? run.info.fps : 1);
  ScanResult scan = scan_frames(
      run, session, a.json, [&](size_t i) { return run.from + static_cast<double>(i) * step; },
      [&](size_t, double t, const std::vector<FrameEntry>& entries) {
        // Recording comes before the order check, which amends the hits just recorded.
        record_frame(stats, entries, t * 1000);
        laps.take_passes(stats, entries);
        return true;
      });
  // A scan that breaks off after some frames is still reported, from the frames it delivered.
  if (!scan.ok && scan.frames == 0) return cli_fail(scan.error);

  outcome.frames = scan.frames;
  if (a.marks)
    outcome.marks = reconcile_marks(stats, run.track, run.video.string(), run.source.cache_id, a.tolerance);
  // Runs after the marks are reconciled, because it turns their verdict into a failure.
  finish_outcome(run, a, laps, scan, stats, outcome);

  if (a.json) std::cout << json::write_pretty(run_report_json(run, outcome, stats)) << "\n";
  else print_run_report(std::cout, run, outcome, stats);
  // The report already names the failures, so the empty message sets exit status 1 without
  // printing another error line.
  if (!outcome.failures.empty()) return cli_fail("");
  return cli_ok();
}

}  // namespace qx
