// `qx-cli test`: judges a video frame by frame with the selected gates, without
// gate order or lap timing, and explains where each gate fires and why not.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/gate_report.h"
#include "cli/judging.h"
#include "cli/judging_run.h"
#include "cli/phase_times.h"
#include "cli/report.h"
#include "cli/judging_records.h"
#include "json/json.h"
#include "platform/os.h"

namespace qx {
namespace {

// Both ends are inclusive when record_test_frame compares a frame time with them.
struct TraceRange {
  double a, b;  // seconds
};

// The command line of `test` beyond what every judging run reads.
struct TestArgs {
  std::vector<size_t> gates;  // positions in track.gates
  std::vector<TraceRange> traces;
  bool marks = false;
  double tolerance = 500;  // ms
  std::optional<std::string> dump_path;  // absolute
  bool enabled_only = false;
  bool json = false;
};

// "--trace" values: "35.5-37" or "0:35.5-0:37" as a range, a single time as
// the second around it.
std::optional<std::string> parse_traces(const OptionMap& opts, std::vector<TraceRange>& traces) {
  for (const std::string& value : option_values(opts, "trace")) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs one step past the end so that the last piece is emitted too: "35.5-37" yields "35.5"
    // and "37", and a value without a dash yields itself.
    for (size_t i = 0; i <= value.size(); ++i)
      if (i == value.size() || value[i] == '-') {
        pieces.push_back(value.substr(start, i - start));
        start = i + 1;
      }
    if (pieces.size() > 2) return "无法识别 --trace 的区间「" + value + "」，可用 35.5-37 或 0:35.5-0:37";
    if (pieces.size() == 1) {
      auto t = parse_time(pieces[0]);
      if (!t) return t.error();
      // Half a second either way, cut off at the start of the video: 36 gives 35.5 to 36.5, and
      // 0.2 gives 0 to 0.7.
      traces.push_back({std::max(*t - 0.5, 0.0), *t + 0.5});
    } else {
      auto a = parse_time(pieces[0]);
      if (!a) return a.error();
      auto b = parse_time(pieces[1]);
      if (!b) return b.error();
      if (*b <= *a) return "--trace 区间「" + value + "」的结束必须晚于开始";
      traces.push_back({*a, *b});
    }
  }
  return std::nullopt;
}

// Returns the message of the first bad option, or nothing when all were read. The run's track and
// track path must be filled in beforehand, since gate selection and the dump check use them. On an
// error, a may be partly filled.
std::optional<std::string> parse_test_args(const OptionMap& opts, const RunSetup& run, TestArgs& a) {
  auto selected = select_gates(run.track, option_value(opts, "gate").value_or(""));
  if (!selected) return selected.error();
  a.gates = std::move(selected).value();
  if (auto err = parse_traces(opts, a.traces)) return err;
  a.marks = has_flag(opts, "marks");
  a.tolerance = option_number(opts, "tolerance").value_or(500);
  if (auto d = option_value(opts, "dump-scores")) {
    a.dump_path = std::filesystem::absolute(platform::path_from_text(*d)).lexically_normal().string();
    // The dump is created with truncation: onto the track itself (by any
    // spelling, a link or a second name of the same file) it would replace
    // the track with score lines.
    std::error_code ec;
    // The error_code overload reports false instead of throwing when the dump file does not exist
    // yet, so a new file passes this check.
    if (std::filesystem::equivalent(platform::path_from_text(*a.dump_path), platform::path_from_text(run.track_path), ec))
      return "逐帧分数文件不能是赛道文件本身：" + *a.dump_path;
  }
  a.enabled_only = has_flag(opts, "enabled-only");
  a.json = has_flag(opts, "json");
  return std::nullopt;
}

// The "--dump-scores" file: one JSON object a line per frame and judged gate.
struct ScoreDump {
  // Use it as open, then write for each frame and gate, then close; each returns a message on
  // failure and nothing on success.
  std::ofstream file;
  std::vector<char> buffer = std::vector<char>(8192);

  // The message of a failed create; nothing on success.
  std::optional<std::string> open(const std::string& path) {
    // Set before the file is opened, because some standard libraries ignore a buffer supplied
    // afterwards.
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(platform::path_from_text(path), std::ios::binary | std::ios::trunc);
    if (!file) return "创建逐帧分数文件失败：" + std::string(std::strerror(errno));
    return std::nullopt;
  }

  // Writes the object by hand, key by key; the gate id goes through json::quoted because it may
  // hold characters that need escaping. As output is buffered, a full disk may show up only some
  // lines later or in close.
  std::optional<std::string> write(size_t i, double t_ms, const LaneGateStats& s, const GateFrame& f) {
    file << "{\"f\":" << i << ",\"ptsMs\":" << plain_decimal(t_ms) << ",\"lane\":" << s.lane
         << ",\"gateId\":" << json::quoted(s.gateId) << ",\"before\":" << plain_decimal(f.before)
         << ",\"cross\":" << plain_decimal(f.cross) << ",\"after\":" << plain_decimal(f.after)
         << ",\"lead\":" << plain_decimal(f.lead) << ",\"phase\":\"" << gate_state_word(f.phase)
         << "\",\"ok\":" << (f.ok ? "true" : "false") << ",\"seq\":" << (f.seq ? "true" : "false")
         << ",\"noSignal\":" << (f.noSignal ? "true" : "false") << "}\n";
    if (!file) return write_failure();
    return std::nullopt;
  }

  std::optional<std::string> close() {
    // Forces out the buffered rest while the stream state can still be checked, so a late write
    // error is reported and not lost.
    file.flush();
    if (!file) return write_failure();
    file.close();
    return std::nullopt;
  }

  static std::string write_failure() { return "写逐帧分数失败：" + std::string(std::strerror(errno)); }
};

void record_near_miss(LaneGateStats& s, const GateFrame& f, double t_ms) {
  if (f.ok || f.noSignal || f.seq || f.phase == GateState::cooldown) return;
  // A model's score has a scale of its own: any finite score may come close,
  // and no limit in similarity units applies to its gap.
  if (s.modelThreshold ? !std::isfinite(f.cross) : !(f.cross >= 0)) return;
  const JudgeParams& p = s.params;
  NearMiss m;
  m.time = t_ms;
  m.cross = f.cross;
  m.lead = f.lead;
  m.before = f.before;
  m.after = f.after;
  if (s.modelThreshold) {
    m.reason = "model";
    m.gap = *s.modelThreshold - f.cross;
    m.lead = 0;  // a model's pass has no lead either
    m.threshold = s.modelThreshold;
  } else if (!p.sequenceMode) {
    if (f.ceilingBlock == CeilingBlock::before) {
      m.reason = "ceiling:before";
      m.gap = f.before - p.beforeCeiling;
    } else if (f.ceilingBlock == CeilingBlock::after) {
      m.reason = "ceiling:after";
      m.gap = f.after - p.afterCeiling;
    } else {
      double cs = p.crossThreshold - f.cross;
      if (cs > 0.15) return;
      double ls = p.leadMargin - f.lead;
      m.reason = cs <= 0 ? "lead" : (ls > 0 ? "cross+lead" : "cross");
      m.gap = std::isnan(cs) || std::isnan(ls) ? cs : std::max(cs, ls);
    }
  } else {
    m.sequence = true;
    double bs = p.seqBeforeThreshold - f.before, xs = p.seqCrossThreshold - f.cross;
    double g = std::isnan(bs) || std::isnan(xs) ? bs : std::max(bs, xs);
    if (bs > 0) {
      if (g > 0.15) return;
      m.gap = g;
      m.reason = xs > 0 ? "seq:before+cross" : "seq:before";
    } else if (xs > 0) {
      m.gap = g;
      if (m.gap > 0.15) return;
      m.reason = "seq:cross";
    } else {
      m.reason = "seq:hits";
      m.gap = 0;
    }
    if (f.sequenceWindow) {
      m.beforeHits = f.sequenceWindow->beforeHits;
      m.crossHits = f.sequenceWindow->crossHits;
      m.elapsedMs = f.sequenceWindow->elapsedMs;
    }
    m.seqBeforeFrames = p.seqBeforeFrames;
    m.seqCrossFrames = p.seqCrossFrames;
    m.sequenceWindowMs = p.sequenceWindowMs;
  }
  if (!std::isfinite(m.gap)) return;
  if (!s.miss || m.gap < s.miss->gap) s.miss = std::move(m);
}
// What the test report keeps of one judged frame beyond the common bookkeeping.
void record_test_frame(std::vector<LaneGateStats>& stats, const std::vector<FrameEntry>& entries, double t,
                       const std::vector<TraceRange>& traces) {
  const double t_ms = t * 1000;
  for (size_t k = 0; k < entries.size() && k < stats.size(); ++k) {
    LaneGateStats& s = stats[k];
    const GateFrame& f = entries[k].frame;
    if (f.ok && s.qualified.size() < kMaxKeptRows) s.qualified.push_back(t_ms);
    if (!traces.empty() && s.trace.size() < kMaxKeptRows) {
      for (const TraceRange& r : traces)
        if (r.a <= t && t <= r.b) {
          s.trace.push_back({t_ms, f.before, f.cross, f.after, f.lead, f.phase, f.ok, f.seq, f.noSignal});
          break;
        }
    }
    if (!entries[k].pass) record_near_miss(s, f, t_ms);
  }
}

// ffprobe's frame times from the scan's first frame on, with the line that
// says which times the report uses; nothing when ffprobe gave none.
std::optional<std::vector<double>> frame_times_from(std::ostream& head, const RunSetup& run,
                                                    host::PendingFrameTimes& pending) {
  std::optional<std::vector<double>> times = pending.finish();
  if (!times) {
    head << "帧时间：取不到逐帧 pts，回退按平均帧率推算（VFR 视频会有时间漂移）\n";
    return times;
  }
  size_t i0 = 0;
  for (size_t i = 0; i < times->size(); ++i)
    if ((*times)[i] >= run.from - 0.000001) {
      i0 = i;
      break;
    }
  head << "帧时间：使用 ffprobe 真实 pts（全片 " << times->size() << " 帧，从第 " << i0 << " 帧起算）\n";
  // Makes index 0 the scan's first frame, because cmd_test looks times up by scan index.
  times->erase(times->begin(), times->begin() + static_cast<std::ptrdiff_t>(i0));
  return times;
}

}  // namespace

CliResult cmd_test(const std::vector<std::string>& args, const OptionMap& opts) {
  RunSetup run;
  if (auto err = prepare_run_start(args, opts, "测试需要 --video <视频文件>", run)) return cli_fail(*err);
  host::PendingFrameTimes frame_times;
  if (auto err = prepare_run_video(opts, run, &frame_times)) return cli_fail(*err);
  if (auto err = prepare_run_frame(opts, run)) return cli_fail(*err);
  TestArgs a;
  if (auto err = parse_test_args(opts, run, a)) return cli_fail(*err);

  JudgeSetup setup = build_run_config(run, a.gates, a.enabled_only);
  if (setup.config.gates.empty()) return cli_fail("没有可测的门：所有门都缺穿门模板（先采样，或用 --gate 换一个门）");
  JudgeSession session = new_session(std::move(setup.config));
  note_phase("session");
  std::vector<LaneGateStats>& stats = setup.stats;
  std::ostream& head = a.json ? std::cerr : std::cout;
  print_test_header(head, run, stats, setup.unusable);

  // The frame-time line comes before the first frame is judged: the scan
  // meanwhile decodes and scores the first seconds of video while ffprobe's
  // frame-time pass finishes.
  std::optional<std::vector<double>> times;
  auto take_frame_times = [&] {
    times = frame_times_from(head, run, frame_times);
    note_phase("frame-times");
  };
  ScoreDump dump;
  if (a.dump_path) {
    if (auto err = dump.open(*a.dump_path)) {
      take_frame_times();
      return cli_fail(*err);
    }
  }
  ScanPrelude prelude;
  prelude.ready = [&] { return frame_times.done(); };
  prelude.finish = [&]() -> std::optional<std::string> {
    take_frame_times();
    if (a.dump_path) head << "逐帧分数导出到：" << *a.dump_path << "\n";
    return std::nullopt;
  };

  const double step = 1 / (run.info.fps > 1 ? run.info.fps : 1);
  std::optional<std::string> write_error;
  ScanResult scan = scan_frames(
      run, session, a.json,
      [&](size_t i) {
        double t = run.from + static_cast<double>(i) * step;
        if (times && i < times->size() && std::isfinite((*times)[i])) t = (*times)[i];
        return t;
      },
      [&](size_t i, double t, const std::vector<FrameEntry>& entries) {
        record_frame(stats, entries, t * 1000);
        if (a.dump_path)
          for (size_t k = 0; k < entries.size() && k < stats.size(); ++k)
            if ((write_error = dump.write(i, t * 1000, stats[k], entries[k].frame))) return false;
        record_test_frame(stats, entries, t, a.traces);
        return true;
      },
      &prelude);
  if (write_error) return cli_fail(*write_error);
  if (!scan.ok) return cli_fail(scan.error);
  if (a.dump_path) {
    if (auto err = dump.close()) return cli_fail(*err);
    head << "逐帧分数已写入：" << *a.dump_path << "（" << scan.frames << " 帧）\n";
  }

  MarksVerdict marks = no_marks;
  if (a.marks) marks = reconcile_marks(stats, run.track, run.video.string(), run.source.cache_id, a.tolerance);
  if (a.json) {
    std::cout << json::write_pretty(test_report_json(run, stats, scan)) << "\n";
  } else {
    print_test_report(std::cout, run, stats, scan, !a.traces.empty());
    if (marks != no_marks) print_marks_report(stats, a.tolerance);
  }
  if (marks == marks_failed) return cli_fail("");
  return cli_ok();
}

}  // namespace qx
