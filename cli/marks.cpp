// `marks`: the cross marks of a track per gate and set, with where each mark's
// video is found. Only reads.
#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "cli/option_parse.h"
#include "cli/marks.h"
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "host/cache.h"
#include "host/tool_location.h"
#include "platform/os.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using json::Value;

// An absent text becomes JSON null instead of a dropped key, so every object keeps the same set of
// keys.
Value opt_text(const std::optional<std::string>& s) {
  return s ? Value::from_string(*s) : Value::null_value();
}

// Null tells the reader that neither a cache file nor an original path was found for the mark.
Value opt_path(const std::optional<MarkVideo>& v) {
  return v ? Value::from_string(platform::path_text(v->path)) : Value::null_value();
}

std::string unnamed(const std::string& name) { return name.empty() ? "（未命名）" : name; }

}  // namespace

// Returns a reference to avoid copying the marks, so the track must outlive it. The empty list is
// static because a reference to a local one would dangle after the return.
const std::vector<CrossMark>& gate_marks(const Track& track, const std::string& gate_id) {
  static const std::vector<CrossMark> kNone;
  auto it = track.crossMarks.find(gate_id);
  return it == track.crossMarks.end() ? kNone : it->second;
}

// The folders are tried in the order given and the first hit wins. Only the cache file is checked
// on disk: the fallback videoPath is returned as stored, so a result with cached false does not
// mean that the file exists.
std::optional<MarkVideo> resolve_mark_video(const CrossMark& mark, const std::vector<fs::path>& cache_dirs) {
  if (mark.cacheId && !mark.cacheId->empty()) {
    for (const fs::path& dir : cache_dirs) {
      fs::path file = dir / (*mark.cacheId + ".mp4");
      // The error_code overload does not throw; a folder that cannot be queried reads as no file,
      // and the search moves on to the next one.
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) return MarkVideo{file, true};
    }
  }
  if (mark.videoPath && !mark.videoPath->empty()) return MarkVideo{platform::path_from_text(*mark.videoPath), false};
  return std::nullopt;
}

// The caller passes cached from resolve_mark_video for the same mark. When it is true the mark has
// a non-empty cacheId, so the file name built below is complete.
std::string sample_source_text(const CrossMark& mark, bool cached) {
  std::string name;
  if (mark.videoName) name = *mark.videoName;
  else if (mark.videoPath) name = file_name_of(*mark.videoPath);
  // Tested after both sources, so an empty stored name gets the placeholder just as a missing one
  // does.
  if (name.empty()) name = "未记来源";
  if (cached) return name + " · 读缓存 " + mark.cacheId.value_or("") + ".mp4";
  // Without a cache id there was no prepared copy to lose, so the name stands alone. The two
  // endings below are for marks that have an id whose file was not found.
  if (!mark.cacheId || mark.cacheId->empty()) return name;
  if (mark.videoPath && !mark.videoPath->empty()) return name + " · 缓存已清理，读原片";
  return name + " · 缓存已清理，且没有原片路径";
}

Value marks_json(const std::vector<CrossMark>& marks, const std::vector<fs::path>& cache_dirs) {
  Value arr = Value::array();
  for (const CrossMark& m : marks) {
    std::optional<MarkVideo> video = resolve_mark_video(m, cache_dirs);
    Value o = Value::object();
    o.set("mediaTime", Value::from_float(m.mediaTime));
    o.set("time", Value::from_string(format_time(m.mediaTime)));
    // A mark without a set index is written as 0. The index stays zero-based here, while the text
    // output adds 1.
    o.set("setIndex", Value::from_float(m.setIndex.value_or(0.0)));
    o.set("videoName", opt_text(m.videoName));
    o.set("videoPath", opt_text(m.videoPath));
    o.set("cacheId", opt_text(m.cacheId));
    o.set("file", opt_path(video));
    // The optional is tested before it is dereferenced, so a mark with no video at all reports
    // false.
    o.set("cached", Value::from_bool(video && video->cached));
    o.set("markedAt", m.markedAt ? Value::from_float(*m.markedAt) : Value::null_value());
    o.set("cols", Value::from_int(m.signature.cols));
    o.set("rows", Value::from_int(m.signature.rows));
    arr.push(std::move(o));
  }
  return arr;
}

CliResult cmd_marks(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<LoadedTrack> loaded = load_track_arg(args, opts);
  if (!loaded) return cli_fail(loaded.error());
  // A reference into loaded, which therefore has to stay alive until the command returns.
  const Track& track = loaded->track;
  Result<std::vector<size_t>> selected = gate_filter(opts, track);
  if (!selected) return cli_fail(selected.error());
  const std::vector<fs::path> cache_dirs = host::cache_dirs();

  // These totals cover only the gates picked by "--gate", and both output forms take them from
  // here. Sets are counted per gate, so one video marked at two gates counts twice. Hits count
  // single marks, not sets.
  size_t total = 0, sets = 0, hits = 0;
  for (size_t g : *selected) {
    const std::vector<CrossMark>& marks = gate_marks(track, track.gates[g].id);
    total += marks.size();
    sets += group_marks_by_set(marks).size();
    for (const CrossMark& m : marks) {
      std::optional<MarkVideo> v = resolve_mark_video(m, cache_dirs);
      if (v && v->cached) ++hits;
    }
  }

  // The JSON branch returns before any text line is printed, so that standard output holds nothing
  // but the document.
  if (has_flag(opts, "json")) {
    Value doc = Value::object();
    doc.set("track", Value::from_string(track.name));
    doc.set("path", Value::from_string(loaded->path));
    doc.set("total", Value::from_int(static_cast<int64_t>(total)));
    doc.set("sets", Value::from_int(static_cast<int64_t>(sets)));
    Value gates = Value::array();
    for (size_t g : *selected) {
      const Gate& gate = track.gates[g];
      const std::vector<CrossMark>& marks = gate_marks(track, gate.id);
      Value go = Value::object();
      // Gate positions are zero-based inside and one-based in the output, matching the numbers
      // that "--gate" accepts.
      go.set("index", Value::from_int(static_cast<int64_t>(g + 1)));
      go.set("gateId", Value::from_string(gate.id));
      go.set("label", Value::from_string(gate.label));
      Value set_arr = Value::array();
      for (const MarkGroup& group : group_marks_by_set(marks)) {
        // The first mark speaks for its set: the paths, cache id and file below come from it
        // alone. This relies on group_marks_by_set returning no empty group. The marks array
        // further down resolves each mark by itself.
        const CrossMark& first = group.marks.front();
        std::optional<MarkVideo> v = resolve_mark_video(first, cache_dirs);
        Value so = Value::object();
        so.set("setIndex", Value::from_float(group.setIndex));
        so.set("videoName", opt_text(group.videoName));
        so.set("videoPath", opt_text(first.videoPath));
        so.set("cacheId", opt_text(first.cacheId));
        so.set("frames", Value::from_int(static_cast<int64_t>(group.marks.size())));
        so.set("file", opt_path(v));
        so.set("cached", Value::from_bool(v && v->cached));
        set_arr.push(std::move(so));
      }
      go.set("sets", std::move(set_arr));
      go.set("marks", marks_json(marks, cache_dirs));
      gates.push(std::move(go));
    }
    doc.set("gates", std::move(gates));
    std::cout << json::write_pretty(doc) << "\n";
    return cli_ok();
  }

  std::cout << "穿门标记：" << unnamed(track.name) << " · 共 " << total << " 帧 · " << sets
            << " 套（同一段视频算一套）\n";
  std::cout << "文件：" << loaded->path << "（只读，不参与判定）\n";
  // Placed after the heading lines, so a track without marks still shows its name and file. This
  // also ends the command when only the selected gates are empty.
  if (total == 0) {
    std::cout << "还没有标记：界面「判定设置 → 添加标记」把画面停在真实穿门帧上标一下，保存赛道即可。\n";
    return cli_ok();
  }
  std::cout << "视频来源：缓存命中 " << hits << "/" << total << " 条（命中时优先读 数据目录/cache/<id>.mp4）\n";
  for (size_t g : *selected) {
    const Gate& gate = track.gates[g];
    host::print_heading(std::cout, std::to_string(g + 1) + ". " + gate.label);
    const std::vector<CrossMark>& marks = gate_marks(track, gate.id);
    if (marks.empty()) {
      std::cout << "  没有标记\n";
      continue;
    }
    for (const MarkGroup& group : group_marks_by_set(marks)) {
      const CrossMark& first = group.marks.front();
      std::optional<MarkVideo> v = resolve_mark_video(first, cache_dirs);
      // Both branches must give std::string. The cache wording is chosen only when the set's first
      // mark resolved to a cache file.
      std::string source = v && v->cached ? "读缓存 " + first.cacheId.value_or("") + ".mp4" : "读原片";
      std::cout << "  第 " << format_number(group.setIndex + 1) << " 套 · " << group.videoName.value_or("未知视频")
                << " · " << group.marks.size() << " 帧（" << source << "）\n";
      // The count restarts with each set, and the increment before printing makes the first mark
      // number 1.
      size_t i = 0;
      for (const CrossMark& m : group.marks) {
        // Resolved again per mark because marks of one set may carry different cache ids, so a
        // line can name another source than the set's heading.
        std::optional<MarkVideo> mv = resolve_mark_video(m, cache_dirs);
        std::cout << "    " << pad_to_width(std::to_string(++i) + ".", 5) << " "
                  << pad_to_width(format_time(m.mediaTime), 10) << " " << sample_source_text(m, mv && mv->cached)
                  << " · 签名 " << m.signature.cols << "×" << m.signature.rows << "\n";
      }
    }
  }
  return cli_ok();
}

}  // namespace qx
