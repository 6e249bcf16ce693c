/*
 * Holds the rows that describe the judge parameters and a second list that ties the 26 per-gate
 * names to members of GateParams, then turns values into defaults, JSON readings and listing text.
 * The two lists are joined by name: default_gate_params walks the field list and fetches the
 * default from the row that find_param returns. Reading a gate value from a sim goes through
 * gate_params_to_json and back through param_value_from_json. Both lists are built on first use
 * and stay unchanged afterwards, so pointers and views into them can be kept.
 */
#include "track/params_table.h"

#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "track/gate_param_fields.h"

namespace qx {

// The three factories set kind together with the one payload that belongs to it and leave the
// other two at their initial values. The defaulted operator== compares the unused payloads too, so
// a stale one would make equal values differ.
ParamValue ParamValue::of_number(double x) {
  ParamValue v;
  v.kind = Kind::number;
  v.number = x;
  return v;
}
ParamValue ParamValue::of_flag(bool b) {
  ParamValue v;
  v.kind = Kind::flag;
  v.flag = b;
  return v;
}
// Takes the string by value and moves it in, so a temporary is not copied a second time.
ParamValue ParamValue::of_text(std::string s) {
  ParamValue v;
  v.kind = Kind::text;
  v.text = std::move(s);
  return v;
}

namespace {

// ParamSpec::words is a span that refers to these arrays without owning them. They need static
// storage: as locals of build_table they would be gone by the time a row is used.
constexpr std::string_view kEventPeakWords[] = {"lead", "cross"};
constexpr std::string_view kAspectWords[] = {"16:9", "4:3"};
constexpr std::string_view kGateOrderWords[] = {"strict", "free"};

// The rows are positional aggregates, so the values must follow the member order of ParamSpec. Row
// order counts as well: the 26 gate rows come first, then the track-common ones, then the track
// fields. Rows of kind words and on_off carry 0, 0 as range, which means no range rather than a
// limit of 0. Names, labels and help are views of string literals and live as long as the program.
std::vector<ParamSpec> build_table() {
  // name, label, kind, words, min, max, scope, whole, default, help
  return {
      {"crossThreshold", "穿门阈值", ParamKind::number, {}, 0.1, 0.98, ParamScope::gate, false, ParamValue::of_number(0.55),
       "穿门相似度至少这么高才算「像穿门」"},
      {"leadMargin", "领先余量", ParamKind::number, {}, 0, 0.6, ParamScope::gate, false, ParamValue::of_number(0.06),
       "穿门分要比两侧最高分高出这么多"},
      {"beforeCeiling", "进门前上限", ParamKind::number, {}, 0.2, 1, ParamScope::gate, false, ParamValue::of_number(1),
       "命中时进门前分不得高于它，1 = 不限；调低更严"},
      {"afterCeiling", "出门上限", ParamKind::number, {}, 0.2, 1, ParamScope::gate, false, ParamValue::of_number(1),
       "命中时出门分不得高于它，1 = 不限；调低更严"},
      {"exitMargin", "出门余量", ParamKind::number, {}, 0, 0.6, ParamScope::gate, false, ParamValue::of_number(0.04),
       "出门分反超穿门分这么多算穿完"},
      {"crossOffsetMs", "穿门补偿", ParamKind::number, {}, -500, 500, ParamScope::gate, true, ParamValue::of_number(0),
       "该门有系统性时刻偏差时填（毫秒）"},
      {"eventPeak", "穿门时刻取帧", ParamKind::words, kEventPeakWords, 0, 0, ParamScope::gate, false, ParamValue::of_text("lead"),
       "lead=领先量最大的帧（默认，旧行为）/ cross=穿门分最高的帧（峰值偏早时用）"},
      {"confirmFrames", "确认帧数", ParamKind::number, {}, 1, 10, ParamScope::gate, true, ParamValue::of_number(2),
       "进入穿门至少要几帧达标；1 = 单帧即确认（误报变多）"},
      {"confirmContinuous", "确认帧连续", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(true),
       "true 要求达标帧相邻；false 改为确认窗口内累计"},
      {"confirmWindowMs", "确认窗口", ParamKind::number, {}, 50, 1000, ParamScope::gate, true, ParamValue::of_number(150),
       "仅 confirmContinuous=false 生效（毫秒）"},
      {"sequenceMode", "顺序判定", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(false),
       "按「先进门、再穿门」的先后顺序判定，默认关"},
      {"sequenceCoexist", "顺序协同", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(false),
       "true = 与余量判定并联；false = 顺序判定替换余量判定"},
      {"sequenceWindowMs", "顺序窗口", ParamKind::number, {}, 100, 3000, ParamScope::gate, true, ParamValue::of_number(600),
       "顺序判定的总窗口期（毫秒）"},
      {"seqBeforeFrames", "顺序进门前帧数", ParamKind::number, {}, 1, 10, ParamScope::gate, true, ParamValue::of_number(3),
       "窗口内需要的进门前命中帧数"},
      {"seqBeforeThreshold", "顺序进门前阈值", ParamKind::number, {}, 0.1, 1, ParamScope::gate, false, ParamValue::of_number(0.7),
       "窗口内「进门前命中」的相似度门槛"},
      {"seqCrossFrames", "顺序穿门帧数", ParamKind::number, {}, 1, 10, ParamScope::gate, true, ParamValue::of_number(2),
       "窗口内需要的穿门命中帧数"},
      {"seqCrossThreshold", "顺序穿门阈值", ParamKind::number, {}, 0.1, 1, ParamScope::gate, false, ParamValue::of_number(0.6),
       "窗口内「穿门命中」的相似度门槛"},
      {"seqCloseMs", "顺序收盘时长", ParamKind::number, {}, 50, 1000, ParamScope::gate, true, ParamValue::of_number(200),
       "顺序命中后跟踪峰值的收盘期上限（毫秒）；实际还会被 maxCrossMs 再夹一次"},
      {"seqPeakDrop", "顺序峰值回落", ParamKind::number, {}, 0, 0.2, ParamScope::gate, false, ParamValue::of_number(0.03),
       "cross 从峰值回落这么多即收尾；0 = 关闭提前收尾，只靠出门反超 / 超时"},
      {"temporalFallback", "时序兜底", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(false),
       "实验特性，默认关；侧翼模板太像穿门、领先量恒为负时临时打开"},
      {"temporalWindowMs", "时序窗口", ParamKind::number, {}, 800, 3000, ParamScope::gate, true, ParamValue::of_number(1500),
       "时序兜底往回看多久（毫秒）"},
      {"temporalSideLead", "时序侧翼占优", ParamKind::number, {}, 0.005, 0.08, ParamScope::gate, false, ParamValue::of_number(0.015),
       "侧翼要比另外两个阶段高出这么多才算占优"},
      {"coarsePrefilter", "粗筛比对", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(false),
       "默认关；打开后先按 8 列粗网格挑候选再全精度比对，分数可能与全量比对差千分位（判定跟不上时才开）"},
      {"competeMargin", "跨门竞争余量", ParamKind::number, {}, 0, 0.3, ParamScope::gate, false, ParamValue::of_number(0),
       "本门穿门分要比同帧其它门的最高分高出这么多才算命中（0 = 关，建议 0.03~0.08）"},
      {"minCrossMs", "最短穿门", ParamKind::number, {}, 0, 1000, ParamScope::gate, true, ParamValue::of_number(0),
       "达标串短于这个时长（毫秒）判为毛刺丢弃、不进冷却（0 = 关）；只作用于领先余量路径"},
      {"useLearned", "学习式判别", ParamKind::on_off, {}, 0, 0, ParamScope::gate, false, ParamValue::of_flag(false),
       "用 gates[].discriminator 的判别分判过门（默认关，需要先在界面里训练；与顺序判定互斥）"},
      {"cols", "签名列数", ParamKind::number, {}, 8, 96, ParamScope::track_common, true, ParamValue::of_number(32),
       "越大越敏感也越容易被细节干扰；改它等于换模板尺寸"},
      {"maxCrossMs", "最长穿门", ParamKind::number, {}, 100, 5000, ParamScope::track_common, true, ParamValue::of_number(1200),
       "穿门状态最长持续（毫秒），超时按峰值帧收尾"},
      {"cooldownMs", "冷却时间", ParamKind::number, {}, 100, 10000, ParamScope::track_common, true, ParamValue::of_number(800),
       "命中后多久内不再上报（毫秒）"},
      {"learnCrossSeconds", "采样穿门时长", ParamKind::number, {}, 0.05, 0.1, ParamScope::track_common, false, ParamValue::of_number(0.1),
       "只影响之后「新建样本」的抽帧窗口（秒）"},
      {"learnSideSeconds", "采样侧翼时长", ParamKind::number, {}, 0.05, 0.9, ParamScope::track_common, false, ParamValue::of_number(0.9),
       "只影响之后「新建样本」的侧翼窗口（秒）"},
      {"learnSideMaxFrames", "采样侧翼帧上限", ParamKind::number, {}, 5, 60, ParamScope::track_common, true, ParamValue::of_number(40),
       "高帧率下侧翼按时间折算会超它，超出截断"},
      {"aspect", "取景比例", ParamKind::words, kAspectWords, 0, 0, ParamScope::track_field, false, ParamValue::of_text(""),
       "采样与判定共用"},
      {"gateOrder", "过门顺序", ParamKind::words, kGateOrderWords, 0, 0, ParamScope::track_field, false, ParamValue::of_text("strict"),
       "strict 顺序过门 / free 无序（起终点仍强制先后）"},
      {"timingGatePriority", "计时门优先", ParamKind::on_off, {}, 0, 0, ParamScope::track_field, false, ParamValue::of_flag(false),
       "顺序过门时漏过程门不影响计时"},
      {"dualAspect", "双画幅取优", ParamKind::on_off, {}, 0, 0, ParamScope::track_field, false, ParamValue::of_flag(false),
       "每帧按 16:9 与 4:3 各打分，取更可分的"},
      {"learnGapSeconds", "采样侧翼空档", ParamKind::number, {}, 0.1, 1, ParamScope::track_field, false, ParamValue::of_number(0.3),
       "100~1000 毫秒、每 100 一档；飞得越快档位越小"},
  };
}

}  // namespace

// The vector is const and built once, under the language's thread-safe initialization of local
// statics. As it does not grow later, the row addresses given out by find_param stay valid.
const std::vector<ParamSpec>& param_table() {
  static const std::vector<ParamSpec> table = build_table();
  return table;
}

// A linear scan that returns the first match, so a repeated name would hide the later row.
const ParamSpec* find_param(std::string_view name) {
  for (const auto& spec : param_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// An unknown name gives a default string_view, whose data pointer is null; test it with empty(),
// not through data().
std::string_view param_help(std::string_view name) {
  const ParamSpec* spec = find_param(name);
  return spec ? spec->help : std::string_view();
}

namespace detail {

// The names stand in the same order as the first 26 rows of param_table. In a row, kind must agree
// with the one member pointer that is set, because default_gate_params goes through it without a
// null check. A forgotten row would still compile: the array's last element would then have an
// empty name and null pointers.
const std::array<GateParamField, 26>& gate_param_fields() {
  using G = GateParams;
  using K = FieldKind;
  // The nullptr entries skip the pointer slots before the one in use. {"confirmFrames", K::count,
  // nullptr, &G::confirmFrames} leaves real empty and fills count.
  static const std::array<GateParamField, 26> fields = {{
      {"crossThreshold", K::real, &G::crossThreshold},
      {"leadMargin", K::real, &G::leadMargin},
      {"beforeCeiling", K::real, &G::beforeCeiling},
      {"afterCeiling", K::real, &G::afterCeiling},
      {"exitMargin", K::real, &G::exitMargin},
      {"crossOffsetMs", K::real, &G::crossOffsetMs},
      {"eventPeak", K::peak, nullptr, nullptr, &G::eventPeak},
      {"confirmFrames", K::count, nullptr, &G::confirmFrames},
      {"confirmContinuous", K::flag, nullptr, nullptr, &G::confirmContinuous},
      {"confirmWindowMs", K::real, &G::confirmWindowMs},
      {"sequenceMode", K::flag, nullptr, nullptr, &G::sequenceMode},
      {"sequenceCoexist", K::flag, nullptr, nullptr, &G::sequenceCoexist},
      {"sequenceWindowMs", K::real, &G::sequenceWindowMs},
      {"seqBeforeFrames", K::count, nullptr, &G::seqBeforeFrames},
      {"seqBeforeThreshold", K::real, &G::seqBeforeThreshold},
      {"seqCrossFrames", K::count, nullptr, &G::seqCrossFrames},
      {"seqCrossThreshold", K::real, &G::seqCrossThreshold},
      {"seqCloseMs", K::real, &G::seqCloseMs},
      {"seqPeakDrop", K::real, &G::seqPeakDrop},
      {"temporalFallback", K::flag, nullptr, nullptr, &G::temporalFallback},
      {"temporalWindowMs", K::real, &G::temporalWindowMs},
      {"temporalSideLead", K::real, &G::temporalSideLead},
      {"coarsePrefilter", K::flag, nullptr, nullptr, &G::coarsePrefilter},
      {"competeMargin", K::real, &G::competeMargin},
      {"minCrossMs", K::real, &G::minCrossMs},
      {"useLearned", K::flag, nullptr, nullptr, &G::useLearned},
  }};
  return fields;
}

uint32_t to_count(double v) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here.
  if (!(v > 0)) return 0;
  // The limit must be tested before the cast, since converting a double outside the range of
  // uint32_t is undefined. Thus 1e12 gives 4294967295, while 2.9 passes both tests and gives 2.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

}  // namespace detail

// Starts from a value-built GateParams and overwrites the 26 listed members from the table, so for
// these the table decides and not the member initializers.
GateParams default_gate_params() {
  GateParams p;
  for (const auto& f : detail::gate_param_fields()) {
    // The lookup result is dereferenced unchecked: a name in the field list must also be a row of
    // param_table. The reference is into the static table and outlives the loop.
    const ParamValue& d = find_param(f.name)->def;
    switch (f.kind) {
      case detail::FieldKind::real: p.*f.real = d.number; break;
      case detail::FieldKind::count: p.*f.count = detail::to_count(d.number); break;
      case detail::FieldKind::flag: p.*f.flag = d.flag; break;
      // The model keeps this choice as a bool although the table holds a word; the default "lead"
      // gives false.
      case detail::FieldKind::peak: p.*f.flag = d.text == "cross"; break;
    }
  }
  return p;
}

// The six track-common names are answered straight from the members, as they are not among the 26
// in the JSON form. A gate name builds the whole JSON object for one value, which matters if this
// is called in a tight loop.
ParamValue sim_param_value(const SimParams& sim, std::string_view name) {
  if (name == "cols") return ParamValue::of_number(sim.cols);
  if (name == "maxCrossMs") return ParamValue::of_number(sim.maxCrossMs);
  if (name == "cooldownMs") return ParamValue::of_number(sim.cooldownMs);
  if (name == "learnCrossSeconds") return ParamValue::of_number(sim.learnCrossSeconds);
  if (name == "learnSideSeconds") return ParamValue::of_number(sim.learnSideSeconds);
  if (name == "learnSideMaxFrames") return ParamValue::of_number(sim.learnSideMaxFrames);
  // Through the file form, so what is listed is exactly what would be saved.
  json::Value doc = gate_params_to_json(sim);
  // v points into doc, so it has to be turned into a ParamValue before doc goes out of scope.
  const json::Value* v = doc.find(name);
  return v ? param_value_from_json(*v) : ParamValue::of_number(0);
}

ParamValue param_value_from_json(const json::Value& v) {
  switch (v.type) {
    case json::Type::boolean: return ParamValue::of_flag(v.boolean);
    case json::Type::number:
      // The integer flag tells which member holds the value. A double represents whole numbers
      // exactly up to 2^53; larger ones may be rounded here.
      return ParamValue::of_number(v.integer ? static_cast<double>(v.whole) : v.number);
    case json::Type::string: return ParamValue::of_text(v.text);
    default: return ParamValue::of_number(0);
  }
}

double param_value_number(const ParamValue& v) {
  switch (v.kind) {
    case ParamValue::Kind::number: return v.number;
    case ParamValue::Kind::flag: return v.flag ? 1 : 0;
    // The text is not parsed, so "3" gives 0 as well.
    case ParamValue::Kind::text: return 0;
  }
  return 0;
}

std::string_view on_off_text(bool on) { return on ? "开" : "关"; }

std::string param_value_text(const ParamValue& v) {
  switch (v.kind) {
    case ParamValue::Kind::flag: return std::string(on_off_text(v.flag));
    case ParamValue::Kind::text: return v.text;
    // Numbers leave the switch here and are formatted below.
    case ParamValue::Kind::number: break;
  }
  double x = v.number;
  // The finiteness and size tests guard the cast to long long, which is undefined for infinities
  // and values out of range. -500 passes and prints as "-500"; 0.98 differs from its floor and
  // 1e15 misses the bound, so both go to shortest_decimal.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
    // Below 1e15 there are at most 15 digits, so with sign and terminator 17 bytes are enough.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
    return buf;
  }
  return shortest_decimal(x);
}

std::string param_range_text(const ParamSpec& spec) {
  switch (spec.kind) {
    case ParamKind::number: return format_number(spec.min) + "~" + format_number(spec.max);
    case ParamKind::on_off: return "开/关";
    case ParamKind::words: return "—";
  }
  return "";
}

// Columns are padded by display width, not by bytes: 穿门阈值 is 12 bytes in UTF-8 but 8 columns, so
// it gets 10 spaces to reach 18. The default shown is the def argument and not spec.def, which
// lets a caller list another one. Help comes last and unpadded, so its length shifts no column.
std::string param_row_text(const ParamSpec& spec, const ParamValue& current, const ParamValue& def) {
  std::string line = "  ";
  line += pad_to_width(spec.label, 18);
  line += ' ';
  line += pad_to_width(spec.name, 22);
  line += " 当前 ";
  line += pad_to_width(param_value_text(current), 10);
  line += " 默认 ";
  line += pad_to_width(param_value_text(def), 8);
  line += " 范围 ";
  line += pad_to_width(param_range_text(spec), 12);
  line += ' ';
  line += spec.help;
  line += '\n';
  return line;
}

void print_param_row(const ParamSpec& spec, const ParamValue& current, const ParamValue& def) {
  std::string line = param_row_text(spec, current, def);
  // Written by length and not as a format string, so a percent sign in a text is printed as it is.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace qx
