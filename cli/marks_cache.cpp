// `marks`: the cross marks of a track per gate and set, with where each mark's
// video is found. `cache`: the video cache ids of a folder of videos. Both only
// read.
#include <iostream>
#include <system_error>

#include "cli/commands.h"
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

// Writes null for an absent value, so that the key is present in every object and a reader can
// tell "not recorded" from an empty text.
Value opt_text(const std::optional<std::string>& s) {
  return s ? Value::from_string(*s) : Value::null_value();
}

// Takes the path in its text form from platform::path_text, whether it is a cache file or an
// original; the separate cached field tells them apart.
Value opt_path(const std::optional<MarkVideo>& v) {
  return v ? Value::from_string(platform::path_text(v->path)) : Value::null_value();
}

// Only an empty name is replaced. The JSON output does not go through here and keeps the empty
// name as it is.
std::string unnamed(const std::string& name) { return name.empty() ? "（未命名）" : name; }

}  // namespace

// An unknown gate id is a normal case, not an error: a gate nobody has marked simply has no entry.
// The result refers into the track, or to one shared empty list that lives as long as the program,
// so callers must not keep it longer than the track.
const std::vector<CrossMark>& gate_marks(const Track& track, const std::string& gate_id) {
  static const std::vector<CrossMark> kNone;
  auto it = track.crossMarks.find(gate_id);
  return it == track.crossMarks.end() ? kNone : it->second;
}

// An id of "ab" with two folders tests ab.mp4 in the first, then in the second, and stops at the
// first regular file. An empty id skips the search, as it would otherwise look for a file named
// just ".mp4". The videoPath fallback is not checked on disk.
std::optional<MarkVideo> resolve_mark_video(const CrossMark& mark, const std::vector<fs::path>& cache_dirs) {
  if (mark.cacheId && !mark.cacheId->empty()) {
    for (const fs::path& dir : cache_dirs) {
      fs::path file = dir / (*mark.cacheId + ".mp4");
      // With an error_code the query reports failure by returning false instead of throwing, so an
      // unreachable folder does not end the command.
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) return MarkVideo{file, true};
    }
  }
  if (mark.videoPath && !mark.videoPath->empty()) return MarkVideo{platform::path_from_text(*mark.videoPath), false};
  return std::nullopt;
}

// The text starts with the video's name and adds what happened to the cache: a hit, no id at all,
// a lost copy with an original path, or a lost copy without one. cached must come from resolving
// this same mark, since the function does not look at the disk itself.
std::string sample_source_text(const CrossMark& mark, bool cached) {
  std::string name;
  if (mark.videoName) name = *mark.videoName;
  else if (mark.videoPath) name = file_name_of(*mark.videoPath);
  if (name.empty()) name = "未记来源";
  // A hit is decided before the id tests below, which may then take a non-empty id to mean that
  // the cache file is gone.
  if (cached) return name + " · 读缓存 " + mark.cacheId.value_or("") + ".mp4";
  if (!mark.cacheId || mark.cacheId->empty()) return name;
  if (mark.videoPath && !mark.videoPath->empty()) return name + " · 缓存已清理，读原片";
  return name + " · 缓存已清理，且没有原片路径";
}

Value marks_json(const std::vector<CrossMark>& marks, const std::vector<fs::path>& cache_dirs) {
  Value arr = Value::array();
  for (const CrossMark& m : marks) {
    // Each mark is resolved on its own, so file and cached describe exactly this mark and not its
    // set.
    std::optional<MarkVideo> video = resolve_mark_video(m, cache_dirs);
    Value o = Value::object();
    o.set("mediaTime", Value::from_float(m.mediaTime));
    o.set("time", Value::from_string(format_time(m.mediaTime)));
    o.set("setIndex", Value::from_float(m.setIndex.value_or(0.0)));
    o.set("videoName", opt_text(m.videoName));
    o.set("videoPath", opt_text(m.videoPath));
    o.set("cacheId", opt_text(m.cacheId));
    o.set("file", opt_path(video));
    o.set("cached", Value::from_bool(video && video->cached));
    // Unlike setIndex, which falls back to 0, a missing time stays null, so it cannot be mistaken
    // for a real one.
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
  const Track& track = loaded->track;
  // Fails when "--gate" names no gate or cannot be settled on one, before anything is printed.
  Result<std::vector<size_t>> selected = gate_filter(opts, track);
  if (!selected) return cli_fail(selected.error());
  // Fetched once and passed down, so the counts and the listing search the same folders in the
  // same order.
  const std::vector<fs::path> cache_dirs = host::cache_dirs();

  // Counted before either output form starts, because both print totals ahead of the gates. With 3
  // marks in one set and 2 in another, total is 5 and sets is 2; hits then lies between 0 and 5.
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

  // Returns on its own path, so none of the text lines below mix into the JSON.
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
      go.set("index", Value::from_int(static_cast<int64_t>(g + 1)));
      go.set("gateId", Value::from_string(gate.id));
      go.set("label", Value::from_string(gate.label));
      Value set_arr = Value::array();
      for (const MarkGroup& group : group_marks_by_set(marks)) {
        // The set's paths and file are those of its first mark, while frames counts the whole
        // group. front needs at least one mark in the group.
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
        // Moved in, so the object must not be used after this; the next round builds a new one.
        // The same holds for the arrays and gate objects below.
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
  // Ends here because there is nothing to list, after the lines naming the track and file are out.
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
      std::string source = v && v->cached ? "读缓存 " + first.cacheId.value_or("") + ".mp4" : "读原片";
      // The stored index counts from 0 and the text from 1, so setIndex 0 prints as set 1.
      std::cout << "  第 " << format_number(group.setIndex + 1) << " 套 · " << group.videoName.value_or("未知视频")
                << " · " << group.marks.size() << " 帧（" << source << "）\n";
      size_t i = 0;
      for (const CrossMark& m : group.marks) {
        // The set's line above reports its first mark only; this lookup lets a mark whose own
        // cache file is missing say so.
        std::optional<MarkVideo> mv = resolve_mark_video(m, cache_dirs);
        std::cout << "    " << pad_to_width(std::to_string(++i) + ".", 5) << " "
                  << pad_to_width(format_time(m.mediaTime), 10) << " " << sample_source_text(m, mv && mv->cached)
                  << " · 签名 " << m.signature.cols << "×" << m.signature.rows << "\n";
      }
    }
  }
  return cli_ok();
}

// Scans one folder and prints each video with its cache id and cache state. The folder comes from
// the first argument; further ones are ignored.
CliResult cmd_cache(const std::vector<std::string>& args, const OptionMap& opts) {
  // Both branches are string_view, and the copy into dir gives the text its own storage. No
  // argument and a blank one both end up empty and get the usage message with status 2.
  const std::string dir(args.empty() ? std::string_view() : trim_white_space(args[0]));
  if (dir.empty()) return cli_fail("用法：qx-cli cache <视频目录> [--json]", 2);
  const std::vector<fs::path> cache_dirs = host::cache_dirs();
  Result<std::vector<host::VideoDirEntry>> scanned = host::scan_video_dir(platform::path_from_text(dir), cache_dirs);
  if (!scanned) return cli_fail(scanned.error());

  if (has_flag(opts, "json")) {
    Value doc = Value::object();
    doc.set("dir", Value::from_string(dir));
    Value dirs = Value::array();
    for (const fs::path& d : cache_dirs) dirs.push(Value::from_string(platform::path_text(d)));
    doc.set("cacheDirs", std::move(dirs));
    Value entries = Value::array();
    for (const host::VideoDirEntry& e : *scanned) {
      Value o = Value::object();
      o.set("name", Value::from_string(e.name));
      o.set("cacheId", Value::from_string(e.cache_id));
      o.set("ext", Value::from_string(e.ext));
      // Null when the scan gave no cache file; the pointer-like access needs this test.
      o.set("cacheFile",
            e.cache_file ? Value::from_string(platform::path_text(*e.cache_file)) : Value::null_value());
      o.set("cached", Value::from_bool(e.cached));
      o.set("playable", Value::from_bool(e.playable));
      o.set("file", Value::from_string(platform::path_text(e.path)));
      entries.push(std::move(o));
    }
    doc.set("entries", std::move(entries));
    std::cout << json::write_pretty(doc) << "\n";
    return cli_ok();
  }

  std::string dirs_text;
  // The separator goes before every folder but the first, so two folders read "a / b" and one
  // stands alone.
  for (size_t i = 0; i < cache_dirs.size(); ++i) dirs_text += (i ? " / " : "") + platform::path_text(cache_dirs[i]);
  std::cout << "视频目录：" << dir << "\n";
  std::cout << "缓存目录：" << dirs_text << "\n";
  if (scanned->empty()) {
    std::cout << "没有找到 .ts / .mp4 / .mkv 等视频文件\n";
    return cli_ok();
  }
  std::cout << "共 " << scanned->size() << " 个视频（缓存 id 与桌面版同算法；改名 / 大小 / 修改时间变化都会变 id）：\n";
  for (const host::VideoDirEntry& e : *scanned) {
    std::string state;
    // Order matters: a video that is both cached and playable is reported as a cache hit.
    // cache_file is tested too because the branch dereferences it.
    if (e.cached && e.cache_file) state = "缓存命中 " + platform::path_text(e.cache_file->filename());
    else if (e.playable) state = "直接播放（没有缓存）";
    else state = "缓存未生成（桌面版首次打开时才转封装）";
    std::cout << "  " << pad_to_width(e.name, 20) << " " << e.cache_id << "  " << state << "\n";
  }
  return cli_ok();
}

}  // namespace qx
