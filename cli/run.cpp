// `qx-cli run`: replays a whole race recording through judging, the gate order
// check and lap timing, lane by lane, as the page's race test does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/judging.h"
#include "cli/judging_text.h"
#include "cli/report.h"
#include "cli/judging_run.h"
#include "cli/run_order.h"
#include "cli/support.h"
#include "host/tool_location.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

struct LaneResult {
  uint32_t lane = 1;
  LaneSummary summary;
  LaneTiming timing;
  std::vector<const LaneGateStats*> gates;
};

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

std::string best_text(const LaneSummary& s) { return s.best ? format_time(*s.best / 1000) : "—"; }

std::string left_pad(std::string text, size_t width) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  if (n < width) text.append(width - n, ' ');
  return text;
}

void print_report(const RunSetup& run, const std::vector<LaneResult>& lanes, size_t frames, uint32_t target,
                  bool split_decision, const std::vector<std::string>& failures, bool checked, int reconciled,
                  double tolerance, const std::vector<LaneGateStats>& stats) {
  std::ostream& out = std::cout;
  const double fps = run.info.fps > 1 ? run.info.fps : 1;
  const char* mode_text = split_decision ? "起点与终点分开" : "起点=终点";
  out << "\n扫描完成：" << frames << " 帧（约 " << format_time(static_cast<double>(frames) / fps) << "）\n";
  out << "赛道：" << run.track.name << " · " << (run.lanes == 1 ? "单路" : "四宫格") << " · 目标 " << target << " 圈 · "
      << mode_text << "\n";
  for (const LaneResult& l : lanes) {
    host::print_heading(out, std::to_string(l.lane) + " 号通道 · " + lane_status_display(l.summary.status));
    if (l.summary.status == LaneStatus::idle) {
      out << "  没有过任何计时门：检查这一路有没有画面、门是否启用\n";
    } else {
      out << "  圈速 " << l.summary.laps.size() << "/" << target << " · 总时间 " << format_time(l.summary.total / 1000)
          << " · 最快 " << best_text(l.summary) << "\n";
      for (const LapRecord& lap : l.timing.laps)
        out << "  第 " << lap.index << " 圈 " << format_time(lap.lapMs / 1000) << "（过终点 "
            << format_time(lap.finishAtMs / 1000) << "）\n";
      if (l.summary.status == LaneStatus::running)
        out << "  当前圈已跑 " << format_time(l.summary.current / 1000) << "\n";
    }
    if (!l.timing.crossings.empty()) {
      std::vector<std::string> items;
      for (const CrossingRecord& c : l.timing.crossings) items.push_back(c.gate + "@" + format_time(c.time / 1000));
      out << "  计时过门 " << l.timing.crossings.size() << " 次：" << join(items, " → ") << "\n";
    }
    std::vector<std::string> counts;
    for (const LaneGateStats* g : l.gates) {
      if (g->hits.empty()) continue;
      size_t accepted = 0;
      for (const HitRecord& h : g->hits) accepted += h.accepted ? 1 : 0;
      counts.push_back(accepted == g->hits.size()
                           ? g->gate + " " + std::to_string(g->hits.size())
                           : g->gate + " " + std::to_string(accepted) + "/" + std::to_string(g->hits.size()));
    }
    if (!counts.empty()) out << "  门命中（有效/全部）：" << join(counts, " · ") << "\n";
    if (!l.timing.rejected.empty()) {
      std::vector<std::string> items;
      for (size_t i = 0; i < l.timing.rejected.size() && i < 8; ++i) {
        const RejectedPass& r = l.timing.rejected[i];
        items.push_back(format_time(r.time / 1000) + " " + r.gate + "（" + r.reason + "）");
      }
      out << "  顺序丢弃 " << l.timing.rejected.size() << " 次：" << join(items, "、")
          << (l.timing.rejected.size() > 8 ? "…" : "") << "\n";
    }
  }
  host::print_heading(out, "汇总");
  out << "  通道   状态      圈速   总时间     最快\n";
  for (const LaneResult& l : lanes) {
    out << "  " << left_pad(std::to_string(l.lane), 5) << " " << pad_to_width(lane_status_display(l.summary.status), 10)
        << " " << left_pad(std::to_string(l.summary.laps.size()) + "/" + std::to_string(target), 6) << " "
        << left_pad(format_time(l.summary.total / 1000), 10) << " " << best_text(l.summary) << "\n";
  }
  if (!failures.empty()) out << "\n未满足：" << join(failures, "；") << "\n";
  if (reconciled != 2) print_marks_report(stats, tolerance);
  if (failures.empty()) {
    if (checked) out << "\n结论：通过（检查项全部满足）\n";
  } else {
    out << "\n结论：不通过 —— " << join(failures, "；") << "\n";
  }
}

}  // namespace

CliResult cmd_run(const std::vector<std::string>& args, const OptionMap& opts) {
  RunSetup run;
  if (auto err = prepare_run_start(args, opts, "整赛道测试需要 --video <视频文件>", run)) return cli_fail(*err);
  if (option_value(opts, "gate"))
    return cli_fail("整赛道测试要让所有启用门一起走顺序与计时，不支持 --gate；只测一个门请用 test --gate");

  uint32_t target = 3;
  if (std::optional<double> laps = option_number(opts, "laps")) {
    if (!(*laps >= 1 && *laps <= 30 && *laps == std::floor(*laps)))
      return cli_fail("--laps 只支持 1~30 的整数（当前 " + format_number(*laps) + "）");
    target = static_cast<uint32_t>(*laps);
  }
  std::string mode = unicode_lower(option_value(opts, "mode").value_or("auto"));
  if (mode.empty()) mode = "auto";
  if (mode != "auto" && mode != "same" && mode != "same-gate" && mode != "split" && mode != "split-gate")
    return cli_fail("--mode 只支持 same（起点=终点）或 split（起点与终点分开）");
  const bool require_finish = has_flag(opts, "require-finish");
  const bool marks = has_flag(opts, "marks");
  const double tolerance = option_number(opts, "tolerance").value_or(500);
  const bool json = has_flag(opts, "json");

  if (auto err = prepare_run_video(opts, run)) return cli_fail(*err);
  std::vector<size_t> enabled;
  std::vector<GateBrief> briefs;
  for (size_t i = 0; i < run.track.gates.size(); ++i) {
    const Gate& g = run.track.gates[i];
    if (!g.enabled) continue;
    enabled.push_back(i);
    briefs.push_back({g.id, g.label, std::string(gate_kind_word(g.kind)), g.enabled});
  }
  if (enabled.empty()) return cli_fail("赛道里没有启用的门：先在界面启用要判定的门，再跑整赛道测试");
  bool split_decision = mode == "split" || mode == "split-gate";
  if (mode == "auto") split_decision = is_split_track(briefs);
  std::vector<std::string> unusable;
  for (size_t i : enabled) {
    const Gate& g = run.track.gates[i];
    TemplateSource src = choose_template_source(g, gate_sample_pool(run.track, g.id));
    if (src.templates.cross.empty() && !(g.sim.useLearned && g.discriminator)) unusable.push_back(g.label);
  }
  if (!unusable.empty())
    return cli_fail("这些门没有穿门模板，顺序过门会断：" + join(unusable, "、") + "（先采样；只想看已有门的命中请用 test）");

  if (auto err = prepare_run_frame(opts, run)) return cli_fail(*err);
  JudgeSetup setup = build_run_config(run, enabled, false);
  JudgeSession session = new_session(std::move(setup.config));
  std::vector<LaneGateStats>& stats = setup.stats;
  LapTimer timer = new_lap_timer(target, mode == "split" || mode == "split-gate");

  std::ostream& head = json ? std::cerr : std::cout;
  head << track_header_line(run) << video_header_line(run);
  head << "计时口径：" << (split_decision ? "起点与终点分开" : "起点=终点") << " · 目标 " << target << " 圈 · 过门顺序 "
       << (run.track.gateOrder == GateOrder::strict ? "顺序" : "无序")
       << (run.track.timingGatePriority ? " · 计时门优先" : "") << "\n";
  std::vector<std::string> listed;
  for (size_t k = 0; k < briefs.size(); ++k) listed.push_back(std::to_string(k + 1) + ". " + briefs[k].label);
  head << "判定门（按赛道顺序）：" << join(listed, " → ") << "\n";
  head << "说明：与界面「打开竞速录像 + 赛道测试」同链路（判定 → 顺序校验 → 圈速计时），不写盘、不推主机\n\n";

  OrderProgress progress[kLaneCount];
  LaneTiming timing[kLaneCount];
  const double step = 1 / (run.info.fps > 1 ? run.info.fps : 1);
  ScanResult scan = scan_frames(run, session, json, [&](size_t i) { return run.from + static_cast<double>(i) * step; },
                                [&](size_t, double t, const std::vector<FrameEntry>& entries) {
                                  record_frame(stats, entries, t * 1000);
                                  for (size_t k = 0; k < entries.size() && k < stats.size(); ++k) {
                                    if (!entries[k].pass) continue;
                                    const GatePass& p = *entries[k].pass;
                                    const uint32_t lane = stats[k].lane;
                                    if (lane < 1 || lane > kLaneCount) continue;
                                    OrderVerdict v = check_gate_order(briefs, run.track.gateOrder,
                                                                      run.track.timingGatePriority,
                                                                      progress[lane - 1], p.gateId);
                                    if (!v.accepted) {
                                      HitRecord& hit = stats[k].hits.back();
                                      hit.accepted = false;
                                      hit.reason = v.reason;
                                      if (timing[lane - 1].rejected.size() < kMaxRejected)
                                        timing[lane - 1].rejected.push_back({p.gateId, p.gateLabel, v.reason, p.at});
                                      continue;
                                    }
                                    size_t gi = 0;
                                    while (gi < briefs.size() && briefs[gi].id != p.gateId) ++gi;
                                    if (gi < briefs.size() && briefs[gi].kind != "middle")
                                      press_lap_timer(timer, split_decision, target, briefs, gi, lane, p.at,
                                                      timing[lane - 1]);
                                  }
                                  return true;
                                });
  if (!scan.ok && scan.frames == 0) return cli_fail(scan.error);

  int reconciled = 2;
  if (marks) reconciled = reconcile_marks(stats, run.track, run.video.string(), run.source.cache_id, tolerance);
  const double now = scan.frames > 0 ? scan.last_t * 1000 : run.from * 1000;
  std::vector<LaneResult> lanes;
  for (const host::LaneViewport& v : run.layout) {
    LaneResult l;
    l.lane = v.lane;
    l.summary = lane_summary(timer, v.lane - 1, now).value_or(LaneSummary{});
    l.timing = timing[v.lane - 1];
    for (const LaneGateStats& s : stats)
      if (s.lane == v.lane) l.gates.push_back(&s);
    lanes.push_back(std::move(l));
  }
  std::vector<std::string> failures;
  if (marks && reconciled == 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "穿门标记对账不达标（容差 ±%.2fs）", tolerance / 1000);
    failures.push_back(buf);
  }
  if (require_finish) {
    std::vector<std::string> unfinished;
    for (const LaneResult& l : lanes)
      if (l.summary.status != LaneStatus::finished) unfinished.push_back(std::to_string(l.lane) + " 号通道");
    if (!unfinished.empty()) failures.push_back(join(unfinished, "、") + "未完赛");
  }

  if (json) {
    using json::Value;
    Value doc = Value::object();
    Value tr = Value::object();
    tr.set("name", Value::from_string(run.track.name));
    tr.set("path", Value::from_string(run.track_path));
    tr.set("gateOrder", Value::from_string(std::string(gate_order_word(run.track.gateOrder))));
    tr.set("timingGatePriority", Value::from_bool(run.track.timingGatePriority));
    doc.set("track", std::move(tr));
    Value video = Value::object();
    video.set("path", Value::from_string(run.video.string()));
    video.set("decoded", Value::from_string(run.source.path.string()));
    video.set("width", json_num(run.info.width));
    video.set("height", json_num(run.info.height));
    video.set("fps", json_num(run.info.fps));
    video.set("durationSec", json_num(run.info.duration));
    doc.set("video", std::move(video));
    doc.set("lanes", Value::from_int(run.lanes));
    doc.set("lapCount", Value::from_int(target));
    doc.set("mode", Value::from_string(split_decision ? "split-gate" : "same-gate"));
    Value range = Value::object();
    range.set("fromSec", json_num(run.from));
    range.set("toSec", json_num(run.to));
    doc.set("range", std::move(range));
    doc.set("frames", Value::from_int(static_cast<int64_t>(scan.frames)));
    doc.set("stats", scan_stats_json(run));
    Value gates = Value::array();
    for (const GateBrief& b : briefs) {
      Value g = Value::object();
      g.set("id", Value::from_string(b.id));
      g.set("label", Value::from_string(b.label));
      g.set("kind", Value::from_string(b.kind));
      gates.push(std::move(g));
    }
    doc.set("gates", std::move(gates));
    Value results = Value::array();
    for (const LaneResult& l : lanes) {
      Value r = Value::object();
      r.set("lane", Value::from_int(l.lane));
      r.set("status", Value::from_string(lane_status_word(l.summary.status)));
      r.set("mode", Value::from_string(l.summary.split ? "split-gate" : "same-gate"));
      r.set("lapCount", Value::from_int(target));
      Value laps = Value::array();
      for (const LapRecord& lap : l.timing.laps) {
        Value o = Value::object();
        o.set("index", Value::from_int(static_cast<int64_t>(lap.index)));
        o.set("lapMs", json_int(lap.lapMs));
        o.set("finishAtMs", json_int(lap.finishAtMs));
        laps.push(std::move(o));
      }
      r.set("laps", std::move(laps));
      r.set("bestLapMs", l.summary.best ? json_int(*l.summary.best) : Value::null_value());
      r.set("totalMs", json_int(l.summary.total));
      r.set("currentLapMs", json_int(l.summary.current));
      Value crossings = Value::array();
      for (const CrossingRecord& c : l.timing.crossings) {
        Value o = Value::object();
        o.set("kind", Value::from_string(crossing_outcome_word(c.outcome)));
        o.set("atMs", json_int(c.time));
        o.set("gateId", Value::from_string(c.gateId));
        o.set("gate", Value::from_string(c.gate));
        o.set("expect", Value::from_string(timing_role_word(c.role)));
        crossings.push(std::move(o));
      }
      r.set("crossings", std::move(crossings));
      Value rejected = Value::array();
      for (const RejectedPass& p : l.timing.rejected) {
        Value o = Value::object();
        o.set("atMs", json_int(p.time));
        o.set("gateId", Value::from_string(p.gateId));
        o.set("gate", Value::from_string(p.gate));
        o.set("reason", Value::from_string(p.reason));
        rejected.push(std::move(o));
      }
      r.set("rejected", std::move(rejected));
      Value gs = Value::array();
      for (const LaneGateStats* g : l.gates) {
        Value o = Value::object();
        o.set("gateId", Value::from_string(g->gateId));
        o.set("gate", Value::from_string(g->gate));
        o.set("kind", Value::from_string(g->kind));
        o.set("frames", Value::from_int(static_cast<int64_t>(g->frames)));
        o.set("entered", Value::from_int(g->entered));
        o.set("maxCross", json_num3(g->maxCross));
        o.set("maxCrossMs", json_int(g->maxCrossMs));
        Value hits = Value::array();
        for (const HitRecord& h : g->hits) {
          Value hv = Value::object();
          hv.set("atMs", json_int(h.time));
          hv.set("via", Value::from_string(pass_via_word(h.via)));
          hv.set("confidence", json_num3(h.confidence));
          hv.set("lead", json_num3(h.lead));
          hv.set("accepted", Value::from_bool(h.accepted));
          if (!h.reason.empty()) hv.set("reason", Value::from_string(h.reason));
          hits.push(std::move(hv));
        }
        o.set("hits", std::move(hits));
        gs.push(std::move(o));
      }
      r.set("gates", std::move(gs));
      results.push(std::move(r));
    }
    doc.set("results", std::move(results));
    if (marks) {
      Value m = Value::object();
      m.set("toleranceMs", json_num(tolerance));
      m.set("passed", reconciled == 2 ? Value::null_value() : Value::from_bool(reconciled == 1));
      m.set("rows", run_marks_rows_json(stats));
      doc.set("marks", std::move(m));
    } else {
      doc.set("marks", Value::null_value());
    }
    Value checks = Value::object();
    checks.set("marks", Value::from_bool(marks));
    checks.set("toleranceMs", json_num(tolerance));
    checks.set("requireFinish", Value::from_bool(require_finish));
    doc.set("checks", std::move(checks));
    doc.set("passed", Value::from_bool(failures.empty()));
    Value fl = Value::array();
    for (const std::string& f : failures) fl.push(Value::from_string(f));
    doc.set("failures", std::move(fl));
    std::cout << json::write_pretty(doc) << "\n";
  } else {
    print_report(run, lanes, scan.frames, target, split_decision, failures, require_finish || marks, reconciled,
                 tolerance, stats);
  }
  if (!failures.empty()) return cli_fail("");
  return cli_ok();
}

}  // namespace qx
