// `unsample`: removes one sample set (or a whole pool with the gate's
// templates) and rebuilds the templates from what is left.
#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/option_parse.h"
#include "cli/report.h"
#include "cli/save_report.h"
#include "cli/track_resolve.h"
#include "base/text.h"
#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {

// Edits the sample pools of the selected gates in a loaded track, then passes the track to the
// shared save step. Missing or conflicting options are refused before the first gate is touched,
// and the edits change only the track in memory, so an early return saves nothing. For each gate,
// pool and templates change together: both are cleared, or the surviving samples become the pool
// and their phase split becomes the templates.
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
  // A dry run may go on without --yes, so the effect of --clear can be previewed first.
  if (clear && !has_flag(opts, "yes") && !dry_run)
    return cli_fail("--clear 会同时删掉采样池与门模板（不可恢复），确认请加 --yes");

  std::vector<std::string> results;
  std::vector<std::string> skip_ids;
  for (size_t g : *selected) {
    Gate& gate = track.gates[g];
    // Noted before any branch, so a gate skipped for its empty pool is also on the list given to
    // backfill_sample_pools.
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
    std::vector<Sample>& pool = it->second;
    std::set<double> existing;
    for (const Sample& s : pool) existing.insert(s.setIndex);
    // Set numbers count from 0 in the data and from 1 in messages: with sets 0 and 2 present,
    // --set 1 reports that set 2 is missing and lists 1 and 3. The return ends the whole command,
    // not just this gate.
    if (!existing.count(k)) {
      std::vector<std::string> numbers;
      for (double e : existing) numbers.push_back(format_number(e + 1));
      return cli_fail("门「" + gate.label + "」没有第 " + format_number(k + 1) + " 套，现有：" +
                      (numbers.empty() ? std::string("（无）") : join_texts(numbers, "、")));
    }
    std::vector<Sample> rest;
    // Moving leaves emptied-out samples behind in the pool, so each path below must erase or
    // overwrite it.
    for (Sample& s : pool)
      if (s.setIndex != k) rest.push_back(std::move(s));
    if (rest.empty()) {
      track.samples.erase(it);
      gate.signatures = TemplateSet{};
      results.push_back(gate.label + "（删掉最后一套，采样池与模板一并清空）");
      continue;
    }
    TemplateSet split = split_by_phase(rest);
    if (split.cross.empty()) {
      track.samples.erase(it);
      gate.signatures = TemplateSet{};
      results.push_back(gate.label + "（剩下的样本没有穿门帧，采样池与模板一并清空）");
      continue;
    }
    // Counted before rest is moved into the pool.
    const size_t sets_left = count_sample_sets(rest);
    pool = std::move(rest);
    gate.signatures = std::move(split);
    results.push_back(gate.label + "（剩 " + std::to_string(sets_left) + " 套 · 模板 " +
                      phase_count_text(gate.signatures) + "）");
  }

  for (const std::string& r : results) std::cout << "  " << r << "\n";
  std::vector<std::string> filled = backfill_sample_pools(track, skip_ids);
  if (!filled.empty()) std::cout << "  采样池补齐（其它门）：" << join_texts(filled, "、") << "\n";

  return save_and_report(track, *path, save_options(opts), "（dry-run：未写盘）");
}

}  // namespace qx
