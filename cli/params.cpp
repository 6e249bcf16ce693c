// `params`: the reference card of a track's judging parameters, with the
// current value, default, range and help of every row. Only reads.
#include <iostream>

#include "cli/commands.h"
#include "cli/gate_sim.h"
#include "cli/option_parse.h"
#include "cli/track_fields.h"
#include "cli/track_resolve.h"
#include "host/tool_location.h"
#include "track/params_table.h"
#include "base/text.h"

namespace qx {
namespace {

// Text of a track-level row's current value. The aspect row is tested by name before the kinds
// because the field is optional, and an unset one shows "—". Any row that is neither aspect,
// on/off nor words falls through to learnGapSeconds, so another numeric track field needs its own
// branch ahead of that last return.
std::string track_field_text(const Track& t, const ParamSpec& spec) {
  if (spec.name == "aspect") return t.aspect ? std::string(aspect_word(*t.aspect)) : "—";
  if (spec.kind == ParamKind::on_off) return std::string(on_off_text(track_field_value(t, spec.name).flag));
  if (spec.kind == ParamKind::words) return track_field_value(t, spec.name).text;
  return format_number(t.learnGapSeconds);
}

// A numeric row shows both ends of its range: min 0.5 and max 3 read "0.5~3".
std::string track_field_range(const ParamSpec& spec) {
  if (spec.kind == ParamKind::on_off) return "开/关";
  if (spec.kind == ParamKind::words) return joined_words(spec);
  return format_number(spec.min) + "~" + format_number(spec.max);
}

}  // namespace

CliResult cmd_params(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<LoadedTrack> loaded = load_track_arg(args, opts);
  if (!loaded) return cli_fail(loaded.error());
  const Track& t = loaded->track;
  Result<std::vector<size_t>> selected = gate_filter(opts, t);
  if (!selected) return cli_fail(selected.error());
  // Must stay ahead of the front() call below, which needs at least one selected gate.
  if (selected->empty()) return cli_fail("赛道里没有门");
  const bool by_gate = option_value(opts, "gate").has_value();
  const Gate& first = t.gates[selected->front()];

  std::cout << "参数范围（" << (by_gate ? "门 " + first.label : std::string("全部门的默认值（赛道 sim）")) << "）\n";
  std::cout << "改法：qx-cli set <赛道> 参数=值 [--gate 门]；不写 --gate 时门级参数应用到全部门。"
               "不带 --gate 时下面是赛道默认值，门可能有单独覆盖。\n";
  // With --gate the values come from gate_sim for the first selected gate; without it they are the
  // track's own, so no gate override shows up.
  const SimParams current = by_gate ? gate_sim(t, first) : t.sim;
  // Left as constructed: the default column is whatever a fresh SimParams holds.
  const SimParams defaults;
  host::print_heading(std::cout, "门级判定参数（可用 --gate 单独设置）");
  for (const ParamSpec& spec : param_table())
    if (spec.scope == ParamScope::gate)
      print_param_row(spec, sim_param_value(current, spec.name), sim_param_value(defaults, spec.name));
  host::print_heading(std::cout, "赛道通用参数（所有门共用，不能按门设置）");
  for (const ParamSpec& spec : param_table())
    if (spec.scope == ParamScope::track_common)
      print_param_row(spec, sim_param_value(current, spec.name), sim_param_value(defaults, spec.name));
  host::print_heading(std::cout, "赛道级字段");
  // These values live on the track and not in SimParams, so the row is built here and has no
  // default column.
  for (const ParamSpec& spec : param_table()) {
    if (spec.scope != ParamScope::track_field) continue;
    std::cout << "  " << pad_to_width(spec.label, 18) << " " << pad_to_width(spec.name, 22) << " 当前 "
              << pad_to_width(track_field_text(t, spec), 10) << " 范围 " << pad_to_width(track_field_range(spec), 12)
              << " " << param_help(spec.name) << "\n";
  }
  return cli_ok();
}

}  // namespace qx
