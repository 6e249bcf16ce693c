// `unsample`: removes one sample set (or a whole pool with the gate's
// templates) and rebuilds the templates from what is left. `retag`: matches
// samples and marks to the videos of a folder and writes the video's path and
// cache id back; it only rehearses unless "--apply" is given.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "host/cache.h"
#include "platform/os.h"
#include "base/text.h"
#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {
namespace {

// Holds two commands that load a track, change it in memory and finish through one save step. The
// first drops samples from the selected gates and rebuilds their templates. The second scans a
// video folder, collects the needed changes as positions in the gate, record and video lists,
// prints them as a plan, and writes them only afterwards. Because the plan holds positions, none
// of those lists may be reordered or resized between collecting and applying.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "、" : "") + items[i];
  return out;
}

// The save every editing command ends with, and its report lines.
CliResult save_and_report(const Track& track, const std::string& path, const SaveOptions& save,
                          const char* dry_run_line) {
  // The save call is made for a dry run too, with the flag inside the options, so an error it
  // returns also fails a rehearsal.
  Result<SaveResult> saved = save_track(track, path, save);
  if (!saved) return cli_fail(saved.error());
  if (save.dry_run) {
    std::cout << "\n" << dry_run_line << "\n";
    return cli_ok();
  }
  if (saved->backup_path) std::cout << "  已备份原文件：" << *saved->backup_path << "\n";
  std::cout << "\n已写回：" << path << "（" << format_size(static_cast<double>(saved->text.size())) << "）\n";
  return cli_ok();
}

}  // namespace

// Works gate by gate: clear everything, or take out one set and split what remains by phase.
// Results are gathered as text and printed after the loop, so a failure on a later gate prints no
// result lines for changes that were never saved.
CliResult cmd_unsample(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<std::string> path = resolve_track_path(args.empty() ? std::nullopt : std::optional(args[0]), opts);
  if (!path) return cli_fail(path.error());
  std::optional<std::string> gate_text = option_value(opts, "gate");
  if (!gate_text) return cli_fail("请用 --gate 指定要删采样的门");
  Result<Track> loaded = load_track(*path);
  if (!loaded) return cli_fail(loaded.error());
  Track track = std::move(loaded).value();
  Result<std::vector<size_t>> selected = select_gates(track, *gate_text);
  if (!selected) return cli_fail(selected.error());

  const bool clear = has_flag(opts, "clear");
  const std::optional<double> set = option_number(opts, "set");
  const bool dry_run = has_flag(opts, "dry-run");
  if (!clear && !set) return cli_fail("请指定 --set <套号，从 0 起> 删一套，或用 --clear 清空该门采样池与模板");
  if (clear && set) return cli_fail("--clear 与 --set 不能同时用：一个是清空整门，一个是只删一套");
  if (clear && !has_flag(opts, "yes") && !dry_run)
    return cli_fail("--clear 会同时删掉采样池与门模板（不可恢复），确认请加 --yes");

  std::vector<std::string> results;
  std::vector<std::string> skip_ids;
  for (size_t g : *selected) {
    Gate& gate = track.gates[g];
    skip_ids.push_back(gate.id);
    if (clear) {
      track.samples.erase(gate.id);
      gate.signatures = TemplateSet{};
      results.push_back(gate.label + "（清空采样池与模板）");
      continue;
    }
    const double k = *set;
    auto it = track.samples.find(gate.id);
    if (it == track.samples.end() || it->second.empty()) {
      std::cout << "  门「" << gate.label << "」本来就没有采样池，跳过\n";
      continue;
    }
    // This reference points into the map entry, so it dies when the entry is erased; the branches
    // that erase leave the iteration at once.
    std::vector<Sample>& pool = it->second;
    // An ordered set removes duplicates, since many samples share one index, and lists the
    // existing sets in ascending order in the error text.
    std::set<double> existing;
    for (const Sample& s : pool) existing.insert(s.setIndex);
    if (!existing.count(k)) {
      std::vector<std::string> numbers;
      for (double e : existing) numbers.push_back(format_number(e + 1));
      return cli_fail("门「" + gate.label + "」没有第 " + format_number(k + 1) + " 套，现有：" +
                      (numbers.empty() ? std::string("（无）") : join(numbers)));
    }
    std::vector<Sample> rest;
    for (Sample& s : pool)
      if (s.setIndex != k) rest.push_back(std::move(s));
    if (rest.empty()) {
      track.samples.erase(it);
      gate.signatures = TemplateSet{};
      results.push_back(gate.label + "（删掉最后一套，采样池与模板一并清空）");
      continue;
    }
    TemplateSet split = split_by_phase(rest);
    // Remaining samples that yield no cross template are dropped with the pool, instead of leaving
    // the gate with before and after templates alone.
    if (split.cross.empty()) {
      track.samples.erase(it);
      gate.signatures = TemplateSet{};
      results.push_back(gate.label + "（剩下的样本没有穿门帧，采样池与模板一并清空）");
      continue;
    }
    const size_t sets_left = count_sample_sets(rest);
    pool = std::move(rest);
    gate.signatures = std::move(split);
    results.push_back(gate.label + "（剩 " + std::to_string(sets_left) + " 套 · 模板 " +
                      phase_count_text(gate.signatures) + "）");
  }

  for (const std::string& r : results) std::cout << "  " << r << "\n";
  // Runs after all the edits and gets the ids of every selected gate, changed or not, as the ones
  // to leave out.
  std::vector<std::string> filled = backfill_sample_pools(track, skip_ids);
  if (!filled.empty()) std::cout << "  采样池补齐（其它门）：" << join(filled) << "\n";

  SaveOptions save;
  save.dry_run = dry_run;
  save.backup = has_flag(opts, "backup");
  return save_and_report(track, *path, save, "（dry-run：未写盘）");
}

namespace {

// One sample or mark whose stored source differs from the scanned video. The list that holds the
// Fix decides whether item indexes the samples or the marks.
struct Fix {
  size_t gate = 0;      // position in track.gates
  size_t item = 0;      // index in the gate's list
  size_t video = 0;     // index in the scan
};

// (key, count) in first-seen order.
void count_key(std::vector<std::pair<std::string, size_t>>& tally, const std::string& key) {
  // A linear search keeps the order of arrival: the keys a, b, a give (a, 2), (b, 1).
  for (auto& [k, n] : tally)
    if (k == key) {
      ++n;
      return;
    }
  tally.emplace_back(key, 1);
}

}  // namespace

// Matches every sample and mark of the chosen gates to a scanned video, by cache id first and then
// by weaker clues. Records without a match are only tallied for the report; matched ones become a
// Fix when their stored path or id differs.
CliResult cmd_retag(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<std::string> path = resolve_track_path(args.empty() ? std::nullopt : std::optional(args[0]), opts);
  if (!path) return cli_fail(path.error());
  std::optional<std::string> dir = option_value(opts, "video-dir");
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

  const std::vector<host::VideoDirEntry>& videos = *scanned;
  // Both maps keep the first video for a duplicate key, because emplace does not overwrite; a
  // later video with the same id is never chosen through by_id.
  std::map<std::string, size_t> by_id, by_path;
  size_t cached = 0;
  for (size_t i = 0; i < videos.size(); ++i) {
    by_id.emplace(videos[i].cache_id, i);
    // Paths are lower-cased here and again at the lookup, so letter case does not matter; both
    // sides must use the same folding.
    by_path.emplace(unicode_lower(platform::path_text(videos[i].path)), i);
    cached += videos[i].cached ? 1 : 0;
  }
  auto find_id = [&](const std::optional<std::string>& id) -> std::optional<size_t> {
    if (!id) return std::nullopt;
    auto it = by_id.find(*id);
    return it == by_id.end() ? std::nullopt : std::optional(it->second);
  };
  auto needs_fix = [&](const std::optional<std::string>& video_path, const std::optional<std::string>& cache_id,
                       size_t v) {
    // An empty optional compares unequal to any string, so a record that lacks its path or cache
    // id counts as needing a fix.
    return video_path != platform::path_text(videos[v].path) || cache_id != videos[v].cache_id;
  };

  std::vector<Fix> sample_fixes, mark_fixes;
  std::vector<std::pair<std::string, size_t>> unknown;
  size_t sample_total = 0, mark_total = 0;
  std::set<std::string> examined;  // gates sharing an id share one pool: look at it once
  for (size_t g : *selected) {
    const Gate& gate = track.gates[g];
    // Without this check a shared pool would be counted twice and get duplicate fixes. The first
    // selected gate with the id lends its label to the report.
    if (!examined.insert(gate.id).second) continue;
    if (auto it = track.samples.find(gate.id); it != track.samples.end()) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        const Sample& s = it->second[i];
        ++sample_total;
        std::optional<size_t> v = find_id(s.cacheId);
        // The source name is tried only when the stored cache id is missing or not in the scan.
        if (!v && s.videoId) v = find_id(host::parse_cache_file_name(*s.videoId));
        if (!v) count_key(unknown, s.videoId.value_or("(无来源)"));
        else if (needs_fix(s.videoPath, s.cacheId, *v)) sample_fixes.push_back({g, i, *v});
      }
    }
    if (auto it = track.crossMarks.find(gate.id); it != track.crossMarks.end()) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        const CrossMark& m = it->second[i];
        ++mark_total;
        std::optional<size_t> v = find_id(m.cacheId);
        // Marks have one more clue than samples, the path. A mark whose cache id is no longer in
        // the scan but whose path still matches gets that video's current id.
        if (!v && m.videoPath) {
          auto p = by_path.find(unicode_lower(*m.videoPath));
          if (p != by_path.end()) v = p->second;
        }
        if (!v && m.videoName) v = find_id(host::parse_cache_file_name(*m.videoName));
        if (!v) count_key(unknown, m.videoName ? *m.videoName : m.videoPath.value_or("(无来源)"));
        else if (needs_fix(m.videoPath, m.cacheId, *v)) mark_fixes.push_back({g, i, *v});
      }
    }
  }

  std::cout << "赛道：" << (track.name.empty() ? "（未命名）" : track.name) << "\n";
  std::cout << "视频目录：" << *dir << "（扫描到 " << videos.size() << " 个视频，缓存存在 " << cached << " 个）\n";
  std::cout << "样本：" << sample_fixes.size() << " / " << sample_total << " 条需要补原片信息\n";
  std::cout << "标记：" << mark_fixes.size() << " / " << mark_total << " 条需要补原片信息\n";

  // One report line: the samples of one set in one gate that go to the same video. Three fixes of
  // set 0 to video 2 and one to video 5 make two groups, with counts 3 and 1.
  struct Group {
    size_t gate;
    double set;
    size_t video;
    size_t count;
  };
  std::vector<Group> groups;
  for (const Fix& f : sample_fixes) {
    // operator[] inserts nothing here, since a Fix is made only from a pool that was found.
    double set = track.samples[track.gates[f.gate].id][f.item].setIndex;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& gr) {
      return gr.gate == f.gate && gr.set == set && gr.video == f.video;
    });
    if (it == groups.end()) groups.push_back({f.gate, set, f.video, 1});
    else ++it->count;
  }
  // Only the set number is compared; stability keeps groups of the same set in the order their
  // gates were examined.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.set < b.set; });
  for (const Group& gr : groups)
    std::cout << "  " << track.gates[gr.gate].label << " 第 " << format_number(gr.set + 1) << " 套 · " << gr.count
              << " 帧 ← " << videos[gr.video].name << "（缓存 " << videos[gr.video].cache_id << "）\n";
  for (const Fix& f : mark_fixes) {
    const CrossMark& m = track.crossMarks[track.gates[f.gate].id][f.item];
    std::cout << "  " << track.gates[f.gate].label << " 标记 " << format_time(m.mediaTime) << " ← "
              << videos[f.video].name << "（缓存 " << videos[f.video].cache_id << "）\n";
  }
  if (!unknown.empty()) {
    std::vector<std::string> items;
    for (const auto& [key, n] : unknown) items.push_back(key + "（" + std::to_string(n) + " 条）");
    std::cout << "认不出原片的来源：" << join(items) << "\n";
    std::cout << "  提示：确认 --video-dir 指向采样视频目录；文件改名 / 大小 / 修改时间变化后缓存 id 会变。\n";
  }

  // Up to this point the track is unchanged, so the rehearsal and the real run print the same
  // plan.
  if (!has_flag(opts, "apply")) {
    std::cout << "\n（预演，未写盘；确认无误后加 --apply）\n";
    return cli_ok();
  }
  // Leaving here avoids a needless rewrite and backup when every matched record is already right.
  if (sample_fixes.empty() && mark_fixes.empty()) {
    std::cout << "\n没有需要补的记录，文件未改动。\n";
    return cli_ok();
  }
  // A sample keeps its videoId, while a mark also takes over the video's name.
  for (const Fix& f : sample_fixes) {
    Sample& s = track.samples[track.gates[f.gate].id][f.item];
    s.videoPath = platform::path_text(videos[f.video].path);
    s.cacheId = videos[f.video].cache_id;
  }
  for (const Fix& f : mark_fixes) {
    CrossMark& m = track.crossMarks[track.gates[f.gate].id][f.item];
    m.videoPath = platform::path_text(videos[f.video].path);
    m.cacheId = videos[f.video].cache_id;
    m.videoName = videos[f.video].name;
  }
  SaveOptions save;
  // Applying asks for a backup whatever the options say; unsample does so only with --backup.
  save.backup = true;
  return save_and_report(track, *path, save, "");
}

}  // namespace qx
