/*
 * Turns the per-judge statistics of a test scan into Chinese console text and a JSON document. The
 * header needs only the setup and is printed before the scan; the report and the JSON read the
 * filled statistics afterwards and change nothing in them. One LaneGateStats stands for one gate
 * on one lane, and its order in the vector is the order of the sections and of the JSON results.
 * Hit, miss and trace times are in milliseconds, while format_time takes seconds, hence the
 * divisions by 1000.
 */
#include "cli/gate_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>

#include "cli/judging_text.h"
#include "cli/report.h"
#include "host/tool_location.h"

namespace qx {
namespace {

const char* phase_display(GateState s) {
  switch (s) {
    case GateState::idle: return "待机";
    case GateState::approaching: return "穿门中";
    case GateState::cooldown: return "冷却";
  }
  // Reached by a value that no case names. Without a default in the switch, a compiler's switch
  // warning can still point out a newly added state.
  return "待机";
}

// Callers divide by this, so a rate of zero, below one or NaN becomes 1: the comparison is false
// for all of them.
double fps_or_one(const RunSetup& run) { return run.info.fps > 1 ? run.info.fps : 1; }

// Runs of qualified frames no further apart than one and a half frames.
std::vector<std::vector<double>> segment_qualified_times(const std::vector<double>& times, double fps) {
  std::vector<std::vector<double>> segments;
  // In milliseconds. At 25 frames a second the limit is 60, so a neighbour 40 ms later joins the
  // run, while a gap of 80 ms, one frame left out, starts a new one. The times must be ascending.
  const double limit = 1.5 * 1000 / fps;
  for (double t : times) {
    // The empty test has to come first, because back() on an empty vector is undefined.
    if (segments.empty() || t - segments.back().back() > limit) segments.push_back({t});
    else segments.back().push_back(t);
  }
  return segments;
}

}  // namespace

void print_test_header(std::ostream& out, const RunSetup& run, const std::vector<LaneGateStats>& stats,
                       const std::vector<std::string>& unusable) {
  out << track_header_line(run) << video_header_line(run);
  // A gate judged on several lanes has one entry for each, so the ids are gathered in a set: three
  // gates on two lanes print as 3 gates and 6 judges.
  std::set<std::string> ids;
  for (const LaneGateStats& s : stats) ids.insert(s.gateId);
  out << "判定门：" << ids.size() << " 个 · 判定器 " << stats.size() << " 个（通道 × 门）\n";
  std::vector<std::string> coarse;
  // The search keeps the labels in the order of the statistics and names a gate once even when
  // several lanes judge it.
  for (const LaneGateStats& s : stats)
    if (s.params.coarsePrefilter && std::find(coarse.begin(), coarse.end(), s.gate) == coarse.end())
      coarse.push_back(s.gate);
  if (!coarse.empty())
    out << "加速：" << join_texts(coarse, "、")
        << " 启用「粗筛比对」（先用 8 列粗网格挑候选），分数与全量比对可能有千分位差异\n";
  out << "说明：只跑相似度判定与状态机，不做顺序过门校验、不计圈（与界面「采样调试」同口径）\n";
  if (!unusable.empty()) out << "跳过：" << join_texts(unusable, "、") << "（没有穿门模板）\n";
  out << "\n";
}

void print_test_report(std::ostream& out, const RunSetup& run, const std::vector<LaneGateStats>& stats,
                       const ScanResult& scan, bool traced) {
  const double fps = fps_or_one(run);
  // The duration is worked out from the frame count, not read from the video: 250 frames at 25 a
  // second give 10 seconds.
  out << "\n扫描完成：" << scan.frames << " 帧（约 " << format_time(static_cast<double>(scan.frames) / fps) << "）\n";
  for (const LaneGateStats& s : stats) {
    host::print_heading(out, std::to_string(s.lane) + " 号通道 · " + std::to_string(s.position) + ". " + s.gate +
                                 (s.enabled ? "" : "（未启用）"));
    // modelThreshold being set selects the model wording throughout this section. Model scores are
    // printed as plain numbers because they are not bound to 0 to 1 and may even lie below -1; the
    // template scores are percentages.
    if (s.modelThreshold)
      out << "  模板 " << s.templates << "（" << s.templateCount << " 帧）· 学习模型判定 · 模型阈值 "
          << format_number(*s.modelThreshold) << "\n";
    else
      out << "  模板 " << s.templates << "（" << s.templateCount << " 帧）· 阈值 " << percent_text(s.params.crossThreshold, 1)
          << " / 余量 " << percent_text(s.params.leadMargin, 1) << (s.params.sequenceMode ? " · 顺序判定" : "") << "\n";
    std::vector<std::vector<double>> segments = segment_qualified_times(s.qualified, fps);
    out << "  帧 " << s.frames << " · 达标 " << s.qualified.size() << "（" << segments.size() << " 段）· 进入穿门 "
        << s.entered << " 次 · 命中 " << s.hits.size() << " 次\n";
    for (size_t h = 0; h < s.hits.size(); ++h) {
      const HitRecord& hit = s.hits[h];
      out << "  命中 " << h + 1 << "：" << format_time(hit.time / 1000);
      // The lead is printed for an instant pass only; the other two ways show a dash and are named
      // at the end of the line instead.
      if (s.modelThreshold)
        out << " · 模型分 " << format_number(hit.cross) << " / 阈值 " << format_number(*s.modelThreshold);
      else
        out << " · 置信度 " << percent_text(hit.confidence, 1) << " · 领先 "
            << (hit.via == PassVia::instant ? percent_text(hit.lead, 1) : "—");
      out << (hit.via == PassVia::sequence ? " · 顺序判定" : hit.via == PassVia::temporal ? " · 时序兜底" : "") << "\n";
    }
    // Without any frame maxCross still holds its starting value, so a dash is printed in place of
    // a score no frame ever had.
    if (s.hits.empty() && s.modelThreshold) {
      out << "  未命中 · 最高模型分 " << (s.frames > 0 ? format_number(s.maxCross) : "—") << " @ "
          << format_time(s.maxCrossMs / 1000) << "（阈值 " << format_number(*s.modelThreshold) << "）\n";
      if (s.miss) out << "  " << miss_reason_text(*s.miss) << "\n";
    } else if (s.hits.empty()) {
      out << "  未命中 · 最高穿门分 " << percent_text(s.maxCross, 1) << " @ " << format_time(s.maxCrossMs / 1000)
          << "（阈值 " << percent_text(s.params.crossThreshold, 1) << "）\n";
      if (s.miss) out << "  " << miss_reason_text(*s.miss) << "\n";
    } else if (s.miss && s.miss->gap < 0.05) {
      // With hits present the best miss is mentioned only when it was close: a gap of 0.03 is
      // printed, one of 0.05 is not.
      out << "  " << miss_reason_text(*s.miss) << "\n";
    }
    std::vector<double> singles;
    for (const auto& seg : segments)
      if (seg.size() == 1) singles.push_back(seg.front());
    if (!singles.empty()) {
      std::vector<std::string> shown;
      // At most six times are listed. With eight single frames the line says 8, shows six times
      // and ends in an ellipsis.
      for (size_t i = 0; i < singles.size() && i < 6; ++i) shown.push_back(format_time(singles[i] / 1000));
      out << "  单帧达标 " << singles.size() << " 处（差一帧就能凑够确认帧数）：" << join_texts(shown, "、")
          << (singles.size() > 6 ? "…" : "") << "\n";
    }
  }

  host::print_heading(out, "全部命中（按时间）");
  // Points into stats instead of copying, which holds because stats is const here and outlives the
  // rows.
  struct Row {
    double time;
    const LaneGateStats* s;
    const HitRecord* hit;
  };
  std::vector<Row> rows;
  for (const LaneGateStats& s : stats)
    for (const HitRecord& h : s.hits) rows.push_back({h.time, &s, &h});
  // The sort is stable so that hits at the same time stay in the order of stats, and equal input
  // gives equal output.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  if (rows.empty()) out << "  （一次都没有命中）\n";
  for (const Row& r : rows)
    out << "  " << format_time(r.time / 1000) << "  " << r.s->lane << " 号通道  " << r.s->gate << "  "
        << (r.s->modelThreshold ? "模型分 " + format_number(r.hit->cross) : percent_text(r.hit->confidence, 1)) << "\n";
  out << "\n命中合计 " << rows.size() << " 次 · 判定器 " << stats.size() << " 个\n";

  if (traced) {
    host::print_heading(out, "逐帧分数（--trace）");
    // Stays false when no judge collected a trace row, which brings up the hint about the
    // requested times below.
    bool any = false;
    for (const LaneGateStats& s : stats) {
      if (s.trace.empty()) continue;
      any = true;
      out << "  " << s.lane << " 号通道 · " << s.gate << "（" << s.trace.size() << " 帧）\n";
      out << "    时间       进门前   穿门     出门     领先     阶段\n";
      for (const TraceRow& t : s.trace) {
        std::vector<std::string> flags;
        if (t.ok) flags.push_back("达标");
        if (t.seq) flags.push_back("顺序");
        if (t.noSignal) flags.push_back("无信号");
        out << "    " << align_right(format_ms(t.time), 9) << " " << align_right(percent_text(t.before, 2), 7) << " "
            << align_right(percent_text(t.cross, 2), 7) << " " << align_right(percent_text(t.after, 2), 7) << " "
            << align_right(percent_text(t.lead, 2), 7) << "  " << phase_display(t.phase)
            << (flags.empty() ? "" : " · " + join_texts(flags, " / ")) << "\n";
      }
    }
    if (!any) out << "  这些区间里没有扫到帧（检查 --trace 的时刻是否在视频范围内）\n";
  }
}

json::Value test_report_json(const RunSetup& run, const std::vector<LaneGateStats>& stats, const ScanResult& scan) {
  using json::Value;
  Value doc = Value::object();
  Value video = Value::object();
  video.set("path", Value::from_string(run.source.path.string()));
  video.set("width", json_num(run.info.width));
  video.set("height", json_num(run.info.height));
  video.set("fps", json_num(run.info.fps));
  doc.set("video", std::move(video));
  // This counts the frames of the whole scan, while frames inside each result counts those
  // recorded for that judge.
  doc.set("frames", Value::from_int(static_cast<int64_t>(scan.frames)));
  doc.set("stats", scan_stats_json(run));
  Value results = Value::array();
  for (const LaneGateStats& s : stats) {
    Value r = Value::object();
    r.set("lane", Value::from_int(s.lane));
    r.set("gateId", Value::from_string(s.gateId));
    r.set("gate", Value::from_string(s.gate));
    r.set("templates", Value::from_string(s.templates));
    r.set("coarsePrefilter", Value::from_bool(s.params.coarsePrefilter));
    r.set("frames", Value::from_int(static_cast<int64_t>(s.frames)));
    r.set("qualified", Value::from_int(static_cast<int64_t>(s.qualified.size())));
    r.set("entered", Value::from_int(s.entered));
    Value hits = Value::array();
    for (const HitRecord& h : s.hits) hits.push(hit_json(h));
    r.set("hits", std::move(hits));
    r.set("maxCross", json_num3(s.maxCross));
    r.set("maxCrossMs", json_int(s.maxCrossMs));
    // Null unless reconcile_marks has filled in the entry, so that call must come before this one.
    r.set("marks", test_marks_json(s));
    // The trace key is left out when there are no rows, unlike miss, which is always present and
    // null when there is none. A reader has to test for the one key and for null in the other.
    if (!s.trace.empty()) {
      Value trace = Value::array();
      for (const TraceRow& t : s.trace) {
        Value o = Value::object();
        o.set("atMs", json_int(t.time));
        o.set("before", json_num3(t.before));
        o.set("cross", json_num3(t.cross));
        o.set("after", json_num3(t.after));
        o.set("lead", json_num3(t.lead));
        o.set("phase", Value::from_string(gate_state_word(t.phase)));
        o.set("ok", Value::from_bool(t.ok));
        trace.push(std::move(o));
      }
      r.set("trace", std::move(trace));
    }
    if (s.miss) {
      Value m = Value::object();
      m.set("atMs", json_int(s.miss->time));
      m.set("cross", json_num3(s.miss->cross));
      m.set("lead", json_num3(s.miss->lead));
      m.set("why", Value::from_string(s.miss->reason));
      m.set("gap", json_num3(s.miss->gap));
      r.set("miss", std::move(m));
    } else {
      r.set("miss", Value::null_value());
    }
    results.push(std::move(r));
  }
  doc.set("results", std::move(results));
  return doc;
}

}  // namespace qx
