// `retag`: matches samples and marks to the videos of a folder and writes the
// video's path and cache id back; it only rehearses unless "--apply" is given.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/option_parse.h"
#include "cli/report.h"
#include "cli/save_report.h"
#include "cli/track_resolve.h"
#include "host/cache.h"
#include "platform/os.h"
#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

// One planned rewrite, held as positions and not pointers. It stays valid only while the track's
// gates and lists and the scan keep their order between planning and applying.
struct Fix {
  size_t gate = 0;      // position in track.gates
  size_t item = 0;      // index in the gate's list
  size_t video = 0;     // index in the scan
};

// (key, count) in first-seen order.
void count_key(std::vector<std::pair<std::string, size_t>>& tally, const std::string& key) {
  // A linear search over pairs, since a map would list the keys in sorted order and lose the order
  // of first sight.
  for (auto& [k, n] : tally)
    if (k == key) {
      ++n;
      return;
    }
  tally.emplace_back(key, 1);
}

// What the scan of the folder says about the selected gates' samples and marks.
struct RetagPlan {
  // Only entries that matched a video and differ from it are listed; a match that already agrees
  // shows up in the totals alone.
  std::vector<Fix> sample_fixes, mark_fixes;
  std::vector<std::pair<std::string, size_t>> unknown;  // sources no video matched, with their counts
  size_t sample_total = 0, mark_total = 0;
};

// A sample is known by its cache id, else by the id in its video file name; a
// mark by its cache id, its video path, then the id in its video name.
RetagPlan plan_retag(const Track& track, const std::vector<size_t>& selected,
                     const std::vector<host::VideoDirEntry>& videos) {
  // emplace keeps the first entry, so when two videos share an id or a lowered path, the earlier
  // one in the scan wins.
  std::map<std::string, size_t> by_id, by_path;
  for (size_t i = 0; i < videos.size(); ++i) {
    by_id.emplace(videos[i].cache_id, i);
    // Lowered here and again at the lookup, so paths that differ only in letter case still match.
    by_path.emplace(unicode_lower(platform::path_text(videos[i].path)), i);
  }
  auto find_id = [&](const std::optional<std::string>& id) -> std::optional<size_t> {
    if (!id) return std::nullopt;
    auto it = by_id.find(*id);
    return it == by_id.end() ? std::nullopt : std::optional(it->second);
  };
  // An unset optional never equals a string, so a missing path or cache id counts as a difference
  // and gets filled in.
  auto needs_fix = [&](const std::optional<std::string>& video_path, const std::optional<std::string>& cache_id,
                       size_t v) {
    return video_path != platform::path_text(videos[v].path) || cache_id != videos[v].cache_id;
  };

  RetagPlan plan;
  std::set<std::string> examined;  // gates sharing an id share one pool: look at it once
  for (size_t g : selected) {
    const Gate& gate = track.gates[g];
    // Without this, two selected gates with the same id would count every sample twice and plan
    // each fix twice. The fix carries the position of the first such gate, which is also the label
    // printed.
    if (!examined.insert(gate.id).second) continue;
    if (auto it = track.samples.find(gate.id); it != track.samples.end()) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        const Sample& s = it->second[i];
        ++plan.sample_total;
        std::optional<size_t> v = find_id(s.cacheId);
        // The file name is tried when the cache id is missing, and also when it is set but no
        // scanned video has it.
        if (!v && s.videoId) v = find_id(host::parse_cache_file_name(*s.videoId));
        if (!v) count_key(plan.unknown, s.videoId.value_or("(无来源)"));
        else if (needs_fix(s.videoPath, s.cacheId, *v)) plan.sample_fixes.push_back({g, i, *v});
      }
    }
    if (auto it = track.crossMarks.find(gate.id); it != track.crossMarks.end()) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        const CrossMark& m = it->second[i];
        ++plan.mark_total;
        std::optional<size_t> v = find_id(m.cacheId);
        if (!v && m.videoPath) {
          // The path is tried before the name because it points at one scanned file directly,
          // while the name helps only if a cache id can be parsed from it.
          auto p = by_path.find(unicode_lower(*m.videoPath));
          if (p != by_path.end()) v = p->second;
        }
        if (!v && m.videoName) v = find_id(host::parse_cache_file_name(*m.videoName));
        // The tally key is the most readable source left: the name, then the path, then a
        // placeholder. Two marks with the same name but different paths therefore share one count.
        if (!v) count_key(plan.unknown, m.videoName ? *m.videoName : m.videoPath.value_or("(无来源)"));
        else if (needs_fix(m.videoPath, m.cacheId, *v)) plan.mark_fixes.push_back({g, i, *v});
      }
    }
  }
  return plan;
}

// Prints the totals, then one line per sample group and per mark, then the unmatched sources. The
// plan's positions are used to index the track and the scan, so both must be the ones the plan was
// made from.
void print_retag_plan(const Track& track, const std::string& dir, const std::vector<host::VideoDirEntry>& videos,
                      const RetagPlan& plan) {
  size_t cached = 0;
  for (const host::VideoDirEntry& v : videos) cached += v.cached ? 1 : 0;
  std::cout << "赛道：" << (track.name.empty() ? "（未命名）" : track.name) << "\n";
  std::cout << "视频目录：" << dir << "（扫描到 " << videos.size() << " 个视频，缓存存在 " << cached << " 个）\n";
  std::cout << "样本：" << plan.sample_fixes.size() << " / " << plan.sample_total << " 条需要补原片信息\n";
  std::cout << "标记：" << plan.mark_fixes.size() << " / " << plan.mark_total << " 条需要补原片信息\n";

  // Sample fixes are shown per gate, set and video, in set order.
  struct Group {
    size_t gate;
    double set;
    size_t video;
    size_t count;
  };
  std::vector<Group> groups;
  // Frames with the same gate, set and video fold into one row: three fixes for gate 0, set 1,
  // video 2 print as a single line with a count of 3.
  for (const Fix& f : plan.sample_fixes) {
    double set = track.samples.at(track.gates[f.gate].id)[f.item].setIndex;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& gr) {
      return gr.gate == f.gate && gr.set == set && gr.video == f.video;
    });
    if (it == groups.end()) groups.push_back({f.gate, set, f.video, 1});
    else ++it->count;
  }
  // Stable, so within one set the rows keep the gate and sample order of the plan.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.set < b.set; });
  // Set indexes are stored from zero and shown from one, so set 0 prints as 1.
  for (const Group& gr : groups)
    std::cout << "  " << track.gates[gr.gate].label << " 第 " << format_number(gr.set + 1) << " 套 · " << gr.count
              << " 帧 ← " << videos[gr.video].name << "（缓存 " << videos[gr.video].cache_id << "）\n";
  for (const Fix& f : plan.mark_fixes) {
    const CrossMark& m = track.crossMarks.at(track.gates[f.gate].id)[f.item];
    std::cout << "  " << track.gates[f.gate].label << " 标记 " << format_time(m.mediaTime) << " ← "
              << videos[f.video].name << "（缓存 " << videos[f.video].cache_id << "）\n";
  }
  if (!plan.unknown.empty()) {
    std::vector<std::string> items;
    for (const auto& [key, n] : plan.unknown) items.push_back(key + "（" + std::to_string(n) + " 条）");
    std::cout << "认不出原片的来源：" << join_texts(items, "、") << "\n";
    std::cout << "  提示：确认 --video-dir 指向采样视频目录；文件改名 / 大小 / 修改时间变化后缓存 id 会变。\n";
  }
}

// Changes the track in memory only; the caller saves it. The lookups by gate id hit lists that
// planning already found, so operator[] adds no empty entries.
void apply_retag(Track& track, const std::vector<host::VideoDirEntry>& videos, const RetagPlan& plan) {
  for (const Fix& f : plan.sample_fixes) {
    Sample& s = track.samples[track.gates[f.gate].id][f.item];
    s.videoPath = platform::path_text(videos[f.video].path);
    s.cacheId = videos[f.video].cache_id;
  }
  for (const Fix& f : plan.mark_fixes) {
    CrossMark& m = track.crossMarks[track.gates[f.gate].id][f.item];
    m.videoPath = platform::path_text(videos[f.video].path);
    m.cacheId = videos[f.video].cache_id;
    // A mark's video name is refreshed along with its path and id, but a differing name alone does
    // not put the mark in the plan.
    m.videoName = videos[f.video].name;
  }
}

}  // namespace

CliResult cmd_retag(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<std::string> path = resolve_track_path(args.empty() ? std::nullopt : std::optional(args[0]), opts);
  if (!path) return cli_fail(path.error());
  std::optional<std::string> dir = option_value(opts, "video-dir");
  // A blank value is refused like a missing one, before the track is loaded or any folder is
  // scanned.
  if (!dir || trim_white_space(*dir).empty())
    return cli_fail("缺少 --video-dir <采样视频目录>：需要扫描目录才能按缓存 id 反查原片", 2);
  Result<Track> loaded = load_track(*path);
  if (!loaded) return cli_fail(loaded.error());
  Track track = std::move(loaded).value();
  Result<std::vector<host::VideoDirEntry>> scanned =
      host::scan_video_dir(platform::path_from_text(*dir), host::cache_dirs());
  if (!scanned) return cli_fail(scanned.error());
  Result<std::vector<size_t>> selected = gate_filter(opts, track);
  if (!selected) return cli_fail(selected.error());

  // One plan feeds both the printout and the rewrite, so the rehearsal lists exactly the changes
  // that --apply makes.
  const RetagPlan plan = plan_retag(track, *selected, *scanned);
  print_retag_plan(track, *dir, *scanned, plan);
  // Leaves before the track is touched; everything up to here only reads.
  if (!has_flag(opts, "apply")) {
    std::cout << "\n（预演，未写盘；确认无误后加 --apply）\n";
    return cli_ok();
  }
  // Without this return an unchanged track would still be saved again with a backup. Unmatched
  // sources alone do not cause a write.
  if (plan.sample_fixes.empty() && plan.mark_fixes.empty()) {
    std::cout << "\n没有需要补的记录，文件未改动。\n";
    return cli_ok();
  }
  apply_retag(track, *scanned, plan);
  SaveOptions save;
  save.backup = true;  // retag rewrites where every sample came from: keep the old file
  return save_and_report(track, *path, save, "");
}

}  // namespace qx
