/*
 * Turns a finished run into its two outputs, the Chinese text report and the JSON document, both
 * read from the same setup, outcome and gate stats. The text goes lane by lane, then gives a
 * summary table, the unmet checks and the verdict; the JSON holds the same lanes as entries of
 * "results". Nothing is judged here, so the lane summaries, the marks verdict and the failure list
 * must be complete before either function is called. Lane times are held in milliseconds: the text
 * divides them by 1000 for format_time, while the JSON keeps them as they are.
 */
#include "cli/lap_report.h"

#include "cli/report.h"
#include "host/tool_location.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

// The best lap is optional: a lane without one shows a dash rather than a zero time. A best of
// 83450 ms is passed on as 83.45 s and shows as 1:23.45.
std::string best_text(const LaneSummary& s) { return s.best ? format_time(*s.best / 1000) : "—"; }

// One lane's object of "results".
json::Value lane_result_json(const LaneResult& l, uint32_t target) {
  using json::Value;
  Value r = Value::object();
  r.set("lane", Value::from_int(l.lane));
  r.set("status", Value::from_string(lane_status_word(l.summary.status)));
  // This mode is read from the lane's own summary, while the document's top-level "mode" comes
  // from split_decision, so the two have separate sources.
  r.set("mode", Value::from_string(l.summary.split ? "split-gate" : "same-gate"));
  // The target of the run, not the laps done; a reader gets those from the length of "laps".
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
  // Null tells a lane without a best lap apart from a time of 0. The other times go through
  // json_int, which rounds halves up, so 1234.5 becomes 1235.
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
  // The list stops growing at kMaxRejected while the run is scanned, so its length is a lower
  // bound on the refused passes; the hits below still carry their own refusals.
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
  // These are borrowed pointers into the run's stats, so that vector must still be alive and must
  // not have been resized since the lane results were built.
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
      Value hv = hit_json(h);
      hv.set("accepted", Value::from_bool(h.accepted));
      // The key is left out when there is no reason, so readers must test for its presence. A pass
      // refused by the order check has accepted false and the reason of that check.
      if (!h.reason.empty()) hv.set("reason", Value::from_string(h.reason));
      hits.push(std::move(hv));
    }
    o.set("hits", std::move(hits));
    gs.push(std::move(o));
  }
  r.set("gates", std::move(gs));
  return r;
}

}  // namespace

void print_run_report(std::ostream& out, const RunSetup& run, const RunOutcome& outcome,
                      const std::vector<LaneGateStats>& stats) {
  // A rate of 1 or less, or NaN, falls back to 1, which keeps the division below finite. With 1800
  // frames at 30 fps the line shows 1:00.00.
  const double fps = run.info.fps > 1 ? run.info.fps : 1;
  const char* mode_text = outcome.split_decision ? "起点与终点分开" : "起点=终点";
  out << "\n扫描完成：" << outcome.frames << " 帧（约 " << format_time(static_cast<double>(outcome.frames) / fps) << "）\n";
  out << "赛道：" << run.track.name << " · " << (run.lanes == 1 ? "单路" : "四宫格") << " · 目标 " << outcome.target << " 圈 · "
      << mode_text << "\n";
  for (const LaneResult& l : outcome.lanes) {
    host::print_heading(out, std::to_string(l.lane) + " 号通道 · " + lane_status_display(l.summary.status));
    // Only the lap lines are replaced for an idle lane; crossings, hit counts and refusals below
    // are still printed when there are some.
    if (l.summary.status == LaneStatus::idle) {
      out << "  没有过任何计时门：检查这一路有没有画面、门是否启用\n";
    } else {
      out << "  圈速 " << l.summary.laps.size() << "/" << outcome.target << " · 总时间 " << format_time(l.summary.total / 1000)
          << " · 最快 " << best_text(l.summary) << "\n";
      for (const LapRecord& lap : l.timing.laps)
        out << "  第 " << lap.index << " 圈 " << format_time(lap.lapMs / 1000) << "（过终点 "
            << format_time(lap.finishAtMs / 1000) << "）\n";
      // The unfinished lap is shown just for a lane still running at the end of the scan; for
      // other states the current time is not printed.
      if (l.summary.status == LaneStatus::running)
        out << "  当前圈已跑 " << format_time(l.summary.current / 1000) << "\n";
    }
    if (!l.timing.crossings.empty()) {
      std::vector<std::string> items;
      for (const CrossingRecord& c : l.timing.crossings) items.push_back(c.gate + "@" + format_time(c.time / 1000));
      out << "  计时过门 " << l.timing.crossings.size() << " 次：" << join_texts(items, " → ") << "\n";
    }
    // One item per gate with hits, in the order of l.gates. Five hits all accepted give "5" after
    // the gate name, and five with two refused give "3/5"; gates without hits are skipped, and the
    // line is dropped when none is left.
    std::vector<std::string> counts;
    for (const LaneGateStats* g : l.gates) {
      if (g->hits.empty()) continue;
      size_t accepted = 0;
      for (const HitRecord& h : g->hits) accepted += h.accepted ? 1 : 0;
      counts.push_back(accepted == g->hits.size()
                           ? g->gate + " " + std::to_string(g->hits.size())
                           : g->gate + " " + std::to_string(accepted) + "/" + std::to_string(g->hits.size()));
    }
    if (!counts.empty()) out << "  门命中（有效/全部）：" << join_texts(counts, " · ") << "\n";
    if (!l.timing.rejected.empty()) {
      std::vector<std::string> items;
      // At most eight refusals are spelled out, but the count in the line is that of the whole
      // stored list: with 11 stored it says 11, lists the first 8 and ends in "…".
      for (size_t i = 0; i < l.timing.rejected.size() && i < 8; ++i) {
        const RejectedPass& r = l.timing.rejected[i];
        items.push_back(format_time(r.time / 1000) + " " + r.gate + "（" + r.reason + "）");
      }
      out << "  顺序丢弃 " << l.timing.rejected.size() << " 次：" << join_texts(items, "、")
          << (l.timing.rejected.size() > 8 ? "…" : "") << "\n";
    }
  }
  host::print_heading(out, "汇总");
  out << "  通道   状态      圈速   总时间     最快\n";
  for (const LaneResult& l : outcome.lanes) {
    out << "  " << pad_to_width(std::to_string(l.lane), 5) << " " << pad_to_width(lane_status_display(l.summary.status), 10)
        << " " << pad_to_width(std::to_string(l.summary.laps.size()) + "/" + std::to_string(outcome.target), 6) << " "
        << pad_to_width(format_time(l.summary.total / 1000), 10) << " " << best_text(l.summary) << "\n";
  }
  // The unmet checks appear here, ahead of the marks table, and again in the verdict, so the last
  // line of the report explains the result by itself.
  if (!outcome.failures.empty()) out << "\n未满足：" << join_texts(outcome.failures, "；") << "\n";
  if (outcome.marks != no_marks) print_marks_report(stats, outcome.tolerance);
  if (outcome.failures.empty()) {
    // A run that asked for no check ends without a verdict line, although the JSON document then
    // still has "passed" set to true.
    if (outcome.require_finish || outcome.marks_checked) out << "\n结论：通过（检查项全部满足）\n";
  } else {
    out << "\n结论：不通过 —— " << join_texts(outcome.failures, "；") << "\n";
  }
}

json::Value run_report_json(const RunSetup& run, const RunOutcome& outcome, const std::vector<LaneGateStats>& stats) {
  using json::Value;
  // Each child object is filled before it is moved into its parent; a value set on the local
  // variable after the move would not reach the document.
  Value doc = Value::object();
  Value tr = Value::object();
  tr.set("name", Value::from_string(run.track.name));
  tr.set("path", Value::from_string(run.track_path));
  tr.set("gateOrder", Value::from_string(std::string(gate_order_word(run.track.gateOrder))));
  tr.set("timingGatePriority", Value::from_bool(run.track.timingGatePriority));
  doc.set("track", std::move(tr));
  Value video = Value::object();
  video.set("path", Value::from_string(run.video.string()));
  // The file the frames were really read from, which may be a cached copy instead of the video
  // named in "path".
  video.set("decoded", Value::from_string(run.source.path.string()));
  video.set("width", json_num(run.info.width));
  video.set("height", json_num(run.info.height));
  video.set("fps", json_num(run.info.fps));
  video.set("durationSec", json_num(run.info.duration));
  doc.set("video", std::move(video));
  doc.set("lanes", Value::from_int(run.lanes));
  doc.set("lapCount", Value::from_int(outcome.target));
  doc.set("mode", Value::from_string(outcome.split_decision ? "split-gate" : "same-gate"));
  Value range = Value::object();
  range.set("fromSec", json_num(run.from));
  range.set("toSec", json_num(run.to));
  doc.set("range", std::move(range));
  doc.set("frames", Value::from_int(static_cast<int64_t>(outcome.frames)));
  doc.set("stats", scan_stats_json(run));
  Value gates = Value::array();
  // The briefs hold the judged gates only, so gates disabled in the track do not appear in this
  // list.
  for (const GateBrief& b : outcome.briefs) {
    Value g = Value::object();
    g.set("id", Value::from_string(b.id));
    g.set("label", Value::from_string(b.label));
    g.set("kind", Value::from_string(std::string(gate_kind_word(b.kind))));
    gates.push(std::move(g));
  }
  doc.set("gates", std::move(gates));
  Value results = Value::array();
  for (const LaneResult& l : outcome.lanes) results.push(lane_result_json(l, outcome.target));
  doc.set("results", std::move(results));
  if (outcome.marks_checked) {
    Value m = Value::object();
    m.set("toleranceMs", json_num(outcome.tolerance));
    // Three states: true or false for a verdict, and null when marks were asked for but the
    // verdict is no_marks. Without "--marks" the whole "marks" value is null instead.
    m.set("passed", outcome.marks == no_marks ? Value::null_value() : Value::from_bool(outcome.marks == marks_passed));
    m.set("rows", run_marks_rows_json(stats));
    doc.set("marks", std::move(m));
  } else {
    doc.set("marks", Value::null_value());
  }
  // Echoes the options as they were in force, so the tolerance is present here even when marks
  // were not checked.
  Value checks = Value::object();
  checks.set("marks", Value::from_bool(outcome.marks_checked));
  checks.set("toleranceMs", json_num(outcome.tolerance));
  checks.set("requireFinish", Value::from_bool(outcome.require_finish));
  doc.set("checks", std::move(checks));
  // The same test decides the text verdict and the command's exit status, so the three agree.
  doc.set("passed", Value::from_bool(outcome.failures.empty()));
  Value fl = Value::array();
  for (const std::string& f : outcome.failures) fl.push(Value::from_string(f));
  doc.set("failures", std::move(fl));
  return doc;
}

}  // namespace qx
