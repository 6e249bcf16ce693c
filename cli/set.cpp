// `set`: changes parameters by "name=value" pairs with the table's validation
// and saves the track safely; a bad pair anywhere leaves the file untouched.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "cli/commands.h"
#include "cli/gate_sim.h"
#include "cli/option_parse.h"
#include "cli/report.h"
#include "cli/save_report.h"
#include "cli/track_fields.h"
#include "cli/track_resolve.h"
#include "track/params_table.h"
#include "base/text.h"
#include "track/track_edit.h"

namespace qx {
namespace {

// Input is trimmed and lowercased before the comparison, so an entry here must be lowercase or it
// would never match.
constexpr std::string_view kOnWords[] = {"true", "1", "on", "yes", "是", "开", "启用"};
constexpr std::string_view kOffWords[] = {"false", "0", "off", "no", "否", "关", "禁用"};

std::optional<bool> on_off_word(std::string_view value) {
  std::string w = unicode_lower(trim_white_space(value));
  if (std::find(std::begin(kOnWords), std::end(kOnWords), w) != std::end(kOnWords)) return true;
  if (std::find(std::begin(kOffWords), std::end(kOffWords), w) != std::end(kOffWords)) return false;
  return std::nullopt;
}

// One accepted pair, kept until all pairs have passed so that the report can be printed in one go.
// The old value is stored because the track is already overwritten by then; cmd_set reads it
// before each write.
struct Change {
  std::string name, label;
  ParamValue old_value, new_value;
  std::string target;
};

// Checks one value against its table row; the accepted value or the message.
Result<ParamValue> check_value(const ParamSpec& spec, const std::string& value) {
  const std::string name(spec.name);
  // Words must match the table exactly, including case; only on/off values are lowercased first.
  if (spec.kind == ParamKind::words) {
    if (std::find(spec.words.begin(), spec.words.end(), value) == spec.words.end())
      return Error{"参数 " + name + " 只接受 " + joined_words(spec) + "，收到「" + value + "」"};
    return ParamValue::of_text(value);
  }
  if (spec.kind == ParamKind::on_off) {
    std::optional<bool> b = on_off_word(value);
    if (!b)
      return Error{"参数 " + name + " 只接受 开/关（true/false、1/0、on/off），收到「" + unicode_lower(value) + "」"};
    return ParamValue::of_flag(*b);
  }
  // An empty value, as in "cooldownMs=", counts as 0 and still has to pass the range check below,
  // so it is refused when the minimum is above 0.
  double x = 0;
  if (!value.empty()) {
    std::optional<double> n = parse_number(value);
    if (!n) return Error{"参数 " + name + " 需要一个数字，收到「" + value + "」"};
    x = *n;
  }
  // The range is tested before rounding: with limits 8 to 96, 7.6 is refused although it would
  // round to 8. Whole parameters then round halves up, so 24.5 becomes 25.
  if (x < spec.min || x > spec.max)
    return Error{"参数 " + name + " 的范围是 " + shortest_decimal(spec.min) + " ~ " + shortest_decimal(spec.max) +
                 "，收到「" + value + "」"};
  if (spec.whole) x = std::floor(x + 0.5);
  return ParamValue::of_number(x);
}

// Writes one of the track's own fields. A name without a branch changes nothing and raises no
// error, so a new track_field row in the table needs a branch here too.
void set_track_field(Track& t, std::string_view name, const ParamValue& v) {
  // Any text other than "4:3" gives 16:9, and any order other than "free" gives strict, so the
  // value must have gone through check_value first.
  if (name == "aspect") t.aspect = v.text == "4:3" ? Aspect::ratio_4_3 : Aspect::ratio_16_9;
  else if (name == "gateOrder") t.gateOrder = v.text == "free" ? GateOrder::free : GateOrder::strict;
  else if (name == "timingGatePriority") t.timingGatePriority = v.flag;
  else if (name == "dualAspect") t.dualAspect = v.flag;
  else if (name == "learnGapSeconds") t.learnGapSeconds = normalize_gap_seconds(v.number);
}

void set_track_common(SimParams& s, std::string_view name, double x) {
  if (name == "cols") s.cols = static_cast<uint32_t>(x);  // checked to 8..96 and rounded
  else if (name == "maxCrossMs") s.maxCrossMs = x;
  else if (name == "cooldownMs") s.cooldownMs = x;
  else if (name == "learnCrossSeconds") s.learnCrossSeconds = x;
  else if (name == "learnSideSeconds") s.learnSideSeconds = x;
  else if (name == "learnSideMaxFrames") s.learnSideMaxFrames = x;
}

}  // namespace

// Applies the pairs from left to right to the track in memory. A name may be repeated: if 500 and
// 600 are both in range, "maxCrossMs=500 maxCrossMs=600" reports 500 as the second change's old
// value and saves 600.
CliResult cmd_set(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<std::string> path = resolve_track_path(args.empty() ? std::nullopt : std::optional(args[0]), opts);
  if (!path) return cli_fail(path.error());
  Result<Track> loaded = load_track(*path);
  if (!loaded) return cli_fail(loaded.error());
  Track track = std::move(loaded).value();
  if (args.size() < 2) return cli_fail("至少要给一个「参数=值」，例如：qx-cli set 室内6门.race crossThreshold=0.78 --gate 2");

  const bool by_gate = option_value(opts, "gate").has_value();
  // Stays empty without --gate, which sends gate parameters to the branch that writes all gates.
  std::optional<size_t> gate_index;
  if (by_gate) {
    Result<std::vector<size_t>> selected = gate_filter(opts, track);
    if (!selected) return cli_fail(selected.error());
    if (!selected->empty()) gate_index = selected->front();
  }

  std::vector<Change> changes;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& text = args[i];
    // The first "=" splits the pair, so a value may itself contain one; a text starting with "="
    // has no name and is refused.
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return cli_fail("参数格式应为「名称=值」，收到「" + text + "」");
    const std::string name(trim_white_space(std::string_view(text).substr(0, eq)));
    const std::string value(trim_white_space(std::string_view(text).substr(eq + 1)));
    const ParamSpec* spec = find_param(name);
    if (!spec)
      return cli_fail("不认识的参数「" + name +
                      "」。常用：crossThreshold、leadMargin、beforeCeiling、afterCeiling、exitMargin、crossOffsetMs…"
                      "（用 qx-cli params <赛道> 看全部）");
    Result<ParamValue> accepted = check_value(*spec, value);
    if (!accepted) return cli_fail(accepted.error());
    const ParamValue& v = *accepted;
    Change c{name, std::string(spec->label), {}, v, "赛道"};
    if (spec->scope == ParamScope::track_field) {
      c.old_value = track_field_value(track, name);
      set_track_field(track, name, v);
    } else if (spec->scope == ParamScope::track_common) {
      // This branch writes to track.sim, which the whole course shares, so a request limited to
      // one gate is refused instead of being widened silently.
      if (by_gate) return cli_fail(name + "（" + std::string(spec->label) + "）是赛道通用参数，不能按门单独设置");
      c.old_value = track_param_value(track, name);
      set_track_common(track.sim, name, v.number);
    } else if (gate_index) {
      Gate& gate = track.gates[*gate_index];
      c.old_value = sim_param_value(gate_sim(track, gate), name);
      if (!set_gate_param(gate.sim, name, v)) return cli_fail("参数「" + name + "」没有实现写入");
      c.target = "门「" + gate.label + "」";
    } else {
      c.old_value = track_param_value(track, name);
      if (!set_gate_param(track.sim, name, v)) return cli_fail("参数「" + name + "」没有实现写入");
      // A gate's own value takes the place of the track's, as the merge in show_json does, so
      // changing the default alone could leave some gates as they were. Writing it to each gate
      // also replaces values set earlier with --gate.
      for (Gate& gate : track.gates) set_gate_param(gate.sim, name, v);
      c.target = "全部 " + std::to_string(track.gates.size()) + " 个门 + 赛道默认值";
    }
    changes.push_back(std::move(c));
  }

  normalize_gates(track.gates);
  // Changes are printed only after all pairs have passed, so a command that stops at a bad pair
  // lists none.
  for (const Change& c : changes)
    std::cout << "  " << c.label << "（" << c.name << "）：" << param_value_text(c.old_value) << " → "
              << param_value_text(c.new_value) << " · " << c.target << "\n";
  std::vector<std::string> filled = backfill_sample_pools(track, {});
  if (!filled.empty()) {
    std::cout << "  采样池补齐：" << join_texts(filled, "、") << "（按门模板折算，无缩略图）\n";
  }

  // An empty "--out=" names no file: the track file is the target then.
  std::string target = *path;
  if (std::optional<std::string> out = option_value(opts, "out"); out && !trim_white_space(*out).empty()) target = *out;
  return save_and_report(track, target, save_options(opts), "（dry-run：参数校验通过，未写盘）");
}

}  // namespace qx
