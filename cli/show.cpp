// `show`: one track explained (framing, common parameters, and per gate its
// templates, pool, parameter differences, marks and hints), as text or JSON.
// Only reads.
#include <cmath>
#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/gate_sim.h"
#include "cli/marks.h"
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "host/cache.h"
#include "host/tool_location.h"
#include "platform/os.h"
#include "track/params_table.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using json::Value;

// A track without a stored aspect is shown as 16:9, in the JSON as well as in the text.
std::string aspect_text(const Track& t) { return std::string(aspect_word(t.aspect.value_or(Aspect::ratio_16_9))); }

// Looks up the pool as the track holds it, without going through gate_sample_pool. It returns a
// reference, so the empty answer has to be a static object that outlives the call.
const std::vector<Sample>& stored_pool(const Track& track, const std::string& gate_id) {
  static const std::vector<Sample> kNone;
  auto it = track.samples.find(gate_id);
  return it == track.samples.end() ? kNone : it->second;
}

// Two numbers are equal when their values are, whatever their other members hold; other kinds use
// ParamValue's own comparison. print_gate relies on this to leave out parameters that are still at
// their default.
bool same_value(const ParamValue& a, const ParamValue& b) {
  if (a.kind == ParamValue::Kind::number && b.kind == ParamValue::Kind::number) return a.number == b.number;
  return a == b;
}

Value show_json(const LoadedTrack& loaded, const std::vector<fs::path>& cache_dirs) {
  const Track& t = loaded.track;
  Value doc = Value::object();
  doc.set("path", Value::from_string(loaded.path));
  doc.set("size", Value::from_int(static_cast<int64_t>(loaded.size)));
  doc.set("version", Value::from_int(t.version));
  doc.set("name", Value::from_string(t.name));
  doc.set("savedAt", Value::from_float(t.savedAt));
  doc.set("aspect", Value::from_string(aspect_text(t)));
  doc.set("gateOrder", Value::from_string(std::string(gate_order_word(t.gateOrder))));
  doc.set("timingGatePriority", Value::from_bool(t.timingGatePriority));
  doc.set("dualAspect", Value::from_bool(t.dualAspect));
  doc.set("learnGapSeconds", Value::from_float(t.learnGapSeconds));
  // A missing rectangle is written as null rather than left out, so the key is present in each
  // document.
  doc.set("roi", t.roi ? roi_to_json(*t.roi) : Value::null_value());
  const Value track_sim = track_sim_json(t);
  doc.set("sim", track_sim);
  Value gates = Value::array();
  for (size_t i = 0; i < t.gates.size(); ++i) {
    const Gate& g = t.gates[i];
    const std::vector<Sample> pool = gate_sample_pool(t, g.id);
    Value o = Value::object();
    o.set("index", Value::from_int(static_cast<int64_t>(i + 1)));
    o.set("id", Value::from_string(g.id));
    o.set("label", Value::from_string(g.label));
    o.set("kind", Value::from_string(std::string(gate_kind_word(g.kind))));
    o.set("enabled", Value::from_bool(g.enabled));
    Value templates = Value::object();
    templates.set("before", Value::from_int(static_cast<int64_t>(g.signatures.before.size())));
    templates.set("cross", Value::from_int(static_cast<int64_t>(g.signatures.cross.size())));
    templates.set("after", Value::from_int(static_cast<int64_t>(g.signatures.after.size())));
    o.set("templates", std::move(templates));
    o.set("sets", Value::from_int(static_cast<int64_t>(count_sample_sets(pool))));
    o.set("samples", Value::from_int(static_cast<int64_t>(pool.size())));
    o.set("marks", marks_json(gate_marks(t, g.id), cache_dirs));
    // Each gate starts from a copy of the track's parameters, and its own values replace the
    // matching keys. If the track has 0.78 for a key and the gate has 0.8, the gate lists 0.8
    // while the top-level sim keeps 0.78.
    Value sim = track_sim;
    for (auto& [key, value] : gate_params_to_json(g.sim).members) sim.set(key, value);
    o.set("sim", std::move(sim));
    gates.push(std::move(o));
  }
  doc.set("gates", std::move(gates));
  return doc;
}

// Per set of the pool: its phases, thumbnails, source video, time and gap.
void print_sample_sets(const std::vector<Sample>& pool) {
  // Sorted and without duplicates, so sets print in rising order. The printed numbers can have
  // gaps: indexes 0 and 2 appear as 1 and 3.
  std::set<double> set_indexes;
  for (const Sample& s : pool) set_indexes.insert(s.setIndex);
  for (double k : set_indexes) {
    std::vector<const Sample*> set;
    for (const Sample& s : pool)
      if (s.setIndex == k) set.push_back(&s);
    std::vector<Sample> copy;
    for (const Sample* s : set) copy.push_back(*s);
    size_t thumbs = 0;
    // Only a thumbnail holding inline image data counts; rfind with position 0 tests for the
    // prefix.
    for (const Sample* s : set)
      if (s->thumb && s->thumb->rfind("data:image/", 0) == 0) ++thumbs;
    // The first cross sample speaks for the set's source and gap; a set without one falls back to
    // its first sample.
    const Sample* rep = set.front();
    for (const Sample* s : set)
      if (s->phase == Phase::cross) {
        rep = s;
        break;
      }
    // The file name from the path is preferred and the id is the fallback; with neither, the
    // source is left out of the line.
    std::string source;
    if (rep->videoPath && !rep->videoPath->empty())
      source = " · " + file_name_of(*rep->videoPath);
    else if (rep->videoId && !rep->videoId->empty())
      source = " · " + *rep->videoId;
    std::string time;
    // Takes the first finite time in pool order, which need not come from rep.
    for (const Sample* s : set)
      if (s->mediaTime && std::isfinite(*s->mediaTime)) {
        time = " @ " + format_time(*s->mediaTime);
        break;
      }
    std::string gap = rep->gapSeconds ? " · 空档 " + whole_ms_text(*rep->gapSeconds) + "ms" : "";
    std::cout << "    第 " << format_number(k + 1) << " 套：" << sample_phase_counts_text(copy) << " · 缩略图 "
              << thumbs << "/" << set.size() << source << time << gap << "\n";
  }
}

void print_gate(const Track& t, size_t index, bool verbose, const std::vector<fs::path>& cache_dirs) {
  const Gate& g = t.gates[index];
  host::print_heading(std::cout, std::to_string(index + 1) + ". " + g.label + " · " +
                                     std::string(gate_kind_label(g.kind)) + (g.enabled ? "" : " · 未启用"));
  const std::vector<Sample> pool = gate_sample_pool(t, g.id);
  if (!pool.empty()) {
    // The gap recorded in the pool comes first; the track's setting is used when the pool yields
    // none.
    double gap = pool_gap_seconds(pool).value_or(t.learnGapSeconds);
    std::cout << "  模板 " << phase_count_text(g.signatures) << " · 采样池 " << count_sample_sets(pool) << " 套（"
              << sample_phase_counts_text(pool) << "）· 空档 " << whole_ms_text(gap) << "ms\n";
  } else {
    std::cout << "  模板 " << phase_count_text(g.signatures) << " · 采样池为空\n";
  }

  // Compares the values in force for this gate with the table's defaults, not with the track's
  // values, so a parameter changed for the whole track is listed under each gate it applies to.
  const SimParams current = gate_sim(t, g);
  std::string diffs;
  for (const ParamSpec& spec : param_table()) {
    // Track fields are stored in Track itself, not in SimParams, so they cannot be compared per
    // gate; cmd_show prints them once for the course.
    if (spec.scope == ParamScope::track_field) continue;
    ParamValue cur = sim_param_value(current, spec.name);
    if (same_value(cur, spec.def)) continue;
    diffs += (diffs.empty() ? "" : " · ") + std::string(spec.label) + " " + param_value_text(cur) + "（默认 " +
             param_value_text(spec.def) + "）";
  }
  std::cout << (diffs.empty() ? "  判定参数：与出厂默认一致" : "  与默认不同：" + diffs) << "\n";

  if (verbose) print_sample_sets(pool);

  const std::vector<CrossMark>& marks = gate_marks(t, g.id);
  if (!marks.empty()) {
    const std::vector<MarkGroup> groups = group_marks_by_set(marks);
    std::cout << "  穿门标记 " << marks.size() << " 帧 / " << groups.size() << " 套（真值，只读，不参与判定）：\n";
    for (const MarkGroup& group : groups) {
      std::cout << "    第 " << format_number(group.setIndex + 1) << " 套 · " << group.videoName.value_or("未知视频")
                << " · " << group.marks.size() << " 帧\n";
      size_t i = 0;
      for (const CrossMark& m : group.marks) {
        // A mark whose video cannot be resolved is still listed, and is passed on as not cached.
        std::optional<MarkVideo> v = resolve_mark_video(m, cache_dirs);
        std::cout << "      " << ++i << ". " << format_time(m.mediaTime) << " · "
                  << sample_source_text(m, v && v->cached) << "\n";
      }
    }
  }

  const size_t templates = template_count(g.signatures);
  // This test also guards the front() call in the other branch, which needs at least one cross
  // template.
  if (g.signatures.cross.empty()) {
    std::cout << "  提示：没有穿门模板，判定时会跳过这个门（先采样）\n";
  } else {
    // An empty pool gets no hint here because cmd_show names such gates together at the end. A
    // pool of 20 against 24 templates gets the hint; 24 against 24 does not.
    if (!pool.empty() && pool.size() < templates)
      std::cout << "  提示：采样池 " << pool.size() << " 帧少于门模板 " << templates << " 帧，测试与判定按门模板\n";
    if (g.signatures.cross.front().cols != t.sim.cols)
      std::cout << "  提示：模板按 " << g.signatures.cross.front().cols << " 列采的，当前签名列数是 " << t.sim.cols
                << " 列（会自动缩放适配，精度略降）\n";
  }
  // Counts the stored pool, not the one from gate_sample_pool that the lines above use. The 15 in
  // the text is fixed, so it has to be edited by hand if MAX_SAMPLE_SETS changes.
  if (count_sample_sets(stored_pool(t, g.id)) > MAX_SAMPLE_SETS)
    std::cout << "  提示：采样池超过 15 套，载入时会按阶段重新等分\n";
}

}  // namespace

// Loads the track once and prints it either as JSON or as text. The JSON branch returns before any
// text is written, so its output stays one parsable document; --samples and --verbose have no
// effect there.
CliResult cmd_show(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<LoadedTrack> loaded = load_track_arg(args, opts);
  if (!loaded) return cli_fail(loaded.error());
  const std::vector<fs::path> cache_dirs = host::cache_dirs();
  if (has_flag(opts, "json")) {
    std::cout << json::write_pretty(show_json(*loaded, cache_dirs)) << "\n";
    return cli_ok();
  }
  const Track& t = loaded->track;
  auto flag = [](bool b) { return b ? "开" : "关"; };
  std::cout << "赛道文件：" << loaded->path << "（" << format_size(static_cast<double>(loaded->size)) << "）\n";
  std::cout << (t.name.empty() ? "（未命名）" : t.name) << " · 版本 " << t.version << " · 保存于 "
            << format_saved_at(t.savedAt) << " · 画幅 " << aspect_text(t) << " · "
            << (t.gateOrder == GateOrder::free ? "无序过门" : "顺序过门") << " · 计时门优先 "
            << flag(t.timingGatePriority) << " · 双画幅 " << flag(t.dualAspect) << "\n";
  std::string roi;
  if (t.roi)
    roi = "（旧 ROI " + format_number(t.roi->x) + "," + format_number(t.roi->y) + " " + format_number(t.roi->w) +
          "×" + format_number(t.roi->h) + "）";
  std::cout << "取景：" << aspect_text(t) << roi << " · 采样空档 " << whole_ms_text(t.learnGapSeconds) << "ms\n";
  std::cout << "通用参数：签名 " << t.sim.cols << " 列 · 最长穿门 " << format_number(t.sim.maxCrossMs) << "ms · 冷却 "
            << format_number(t.sim.cooldownMs) << "ms · 采样窗口 穿门 " << format_number(t.sim.learnCrossSeconds)
            << "s / 侧翼 " << format_number(t.sim.learnSideSeconds) << "s / 侧翼上限 "
            << format_number(t.sim.learnSideMaxFrames) << " 帧\n";
  size_t enabled = 0, templates = 0, samples = 0;
  // The template and sample totals include disabled gates; only the enabled count leaves them out.
  for (const Gate& g : t.gates) {
    enabled += g.enabled ? 1 : 0;
    templates += template_count(g.signatures);
    samples += gate_sample_pool(t, g.id).size();
  }
  std::cout << "门 " << t.gates.size() << " 个（启用 " << enabled << " 个）· 模板合计 " << templates
            << " 帧 · 采样池合计 " << samples << " 帧\n";

  const bool verbose = has_flag(opts, "samples") || has_flag(opts, "verbose");
  std::vector<std::string> without_pool;
  for (size_t i = 0; i < t.gates.size(); ++i) {
    print_gate(t, i, verbose, cache_dirs);
    const Gate& g = t.gates[i];
    // Gates without cross templates are not collected: print_gate has already told the user to
    // sample them first.
    if (!g.signatures.cross.empty() && gate_sample_pool(t, g.id).empty()) without_pool.push_back(g.label);
  }
  if (!without_pool.empty()) {
    std::string labels;
    for (size_t i = 0; i < without_pool.size(); ++i) labels += (i ? "、" : "") + without_pool[i];
    std::cout << "\n注意：" << labels
              << " 有模板但没有采样池。界面载入时会按模板折算补一份，但没有缩略图与穿门时刻；补采样请用 qx-cli sample。\n";
  }
  return cli_ok();
}

}  // namespace qx
