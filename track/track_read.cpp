// The tolerant track reader. Files come from every version of both programs,
// hand edits and partial damage: every number has a default and a range, every
// optional field is dropped unless it has the expected form, malformed entries
// are skipped, and only three failures exist (unreadable file, invalid JSON, no
// readable gate).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/text.h"
#include "core/base.h"
#include "platform/files.h"
#include "platform/os.h"
#include "track/gate_param_fields.h"
#include "track/params_table.h"
#include "track/track_file.h"

namespace qx {
namespace {

using json::Value;

// Gives nullptr for a null or non-object parent as well as for a missing key, so callers can read
// a field of an absent "sim" object without testing for the object first.
const Value* member(const Value* obj, std::string_view key) {
  return obj && obj->is_object() ? obj->find(key) : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Arrays of numbers alone come from the parser as `numbers` (see parse_text);
// their elements are never objects, so every list of records reads such an
// array as it reads one whose elements are all skipped.
size_t array_size(const Value& a) { return a.items.size() + a.numbers.size(); }

// json_number_or of a JSON number.
double number_or(double d, double def, double min, double max) {
  // Only inf and NaN take the default; a finite number outside the range moves to the nearest
  // bound. json_number_or follows the same rule, so a grid reads alike whether its elements come
  // from `items` or `numbers`.
  return std::isfinite(d) ? clamp_double(d, min, max) : def;
}

// A decimal floating-point text: optional sign, digits with an optional point,
// optional exponent. Out-of-range values come back as inf or a signed zero, as
// a parser of the full grammar would give them; the caller drops inf.
std::optional<double> parse_decimal(std::string_view s) {
  // The scan checks the grammar and tracks the size of the number, while std::from_chars does the
  // conversion. The size is needed because from_chars reports overflow and underflow with the same
  // error code.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // from_chars takes no leading '+', so conversion starts after the sign, which is applied to the
  // result at the end.
  size_t body = i;
  // Decimal exponent of the first significant digit, before the exponent part.
  int64_t magnitude = 0;
  bool significant = false;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    // Leading zeros add nothing: in "00123" the 1 is the first significant digit and the two after
    // it raise magnitude to 2, as in 1.23e2.
    if (significant) {
      ++magnitude;
    } else if (s[i] != '0') {
      significant = true;
    }
    ++int_digits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    int64_t zeros = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Runs only while no significant digit has been seen. For "0.005" zeros reaches 3 at the 5,
      // so magnitude becomes -3, as in 5e-3.
      if (!significant) {
        ++zeros;
        if (s[i] != '0') {
          significant = true;
          magnitude = -zeros;
        }
      }
      ++frac_digits;
      ++i;
    }
  }
  // "5." and ".5" pass, while an empty text, a lone "." and words stop here. This also rejects
  // "inf" and "nan", which from_chars would accept.
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
    // An exponent mark needs at least one digit, so "1e" and "1e+" are no numbers.
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      // Further digits are consumed but no longer added once the exponent reaches 1e17. It
      // therefore stays below 1e18, and neither this step nor the later sum with magnitude can
      // overflow int64_t.
      if (exponent < 100000000000000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (minus) exponent = -exponent;
  }
  // The whole text has to be the number; "12px" is rejected rather than read as 12.
  if (i != s.size()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data() + body, s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // "1e400" has magnitude 0 and exponent 400, a positive sum, so it becomes infinity and
    // json_finite_number drops it. "0.001e-400" sums to -403 and becomes 0, which is kept as a
    // valid number.
    d = significant && magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// Integers stored in the model drop the fraction; negative values give 0.
uint32_t to_u32(double v) { return detail::to_count(v); }

// A mark needs a time and a readable signature; without either the entry is skipped. Each other
// field is dropped on its own when malformed, and the mark survives. A missing setIndex is filled
// in later by repair_mark_sets.
std::optional<CrossMark> mark_from_json(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  auto t = json_finite_number(e.find("mediaTime"));
  // A negative time rejects the mark instead of being clamped to 0, which would move the crossing
  // to another moment.
  if (!t || !(*t >= 0)) return std::nullopt;
  auto sig = signature_from_json(e.find("signature"));
  if (!sig) return std::nullopt;
  CrossMark m;
  m.mediaTime = *t;
  m.signature = std::move(*sig);
  m.videoPath = opt_string_from_json(e.find("videoPath"));
  m.videoName = opt_string_from_json(e.find("videoName"));
  // Consulted only when videoName is absent or not a text; an empty videoName counts as present
  // and stays.
  if (!m.videoName) m.videoName = opt_string_from_json(e.find("videoId"));  // the older key
  m.cacheId = cache_id_from_json(e.find("cacheId"));
  // Older files named the prepared copy ("<16 hex>.mp4") instead of the video.
  if (!m.cacheId && m.videoPath && m.videoName && m.videoName->size() == 20 &&
      m.videoName->compare(16, 4, ".mp4") == 0 &&
      std::all_of(m.videoName->begin(), m.videoName->begin() + 16,
                  [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); })) {
    // Both separators are searched, so paths from either kind of system work. With videoName
    // "0123456789abcdef.mp4" and videoPath "D:\runs\lap1.mp4", cacheId becomes "0123456789abcdef"
    // and videoName becomes "lap1.mp4".
    size_t cut = m.videoPath->find_last_of("/\\");
    std::string file = cut == std::string::npos ? *m.videoPath : m.videoPath->substr(cut + 1);
    // Nothing changes when the path ends in a separator or already points to a file with the same
    // name as videoName.
    if (!file.empty() && file != *m.videoName) {
      // The id has to be taken before the next line overwrites the name it is cut from.
      m.cacheId = m.videoName->substr(0, 16);
      m.videoName = std::move(file);
    }
  }
  auto set = json_finite_number(e.find("setIndex"));
  // A fractional or negative index is left unset rather than rounded, so the repair assigns one by
  // source video instead.
  if (set && *set >= 0 && *set == std::floor(*set)) m.setIndex = *set;
  m.thumb = thumb_from_json(e.find("thumb"));
  m.markedAt = json_finite_number(e.find("markedAt"));
  return m;
}

// After repair the marks of one source video form one set and the sets are
// numbered 0, 1, 2 ... in the order of their smallest old index.
void repair_mark_sets(std::vector<CrossMark>& marks) {
  // Marks without an index first borrow that of their source, then each source is reduced to its
  // smallest index, and finally the sources are renumbered without gaps. When a source carries
  // several indices, the last one in file order is the one borrowed.
  std::map<std::string, double> known;
  double next = 0;
  for (const auto& m : marks) {
    if (!m.setIndex) continue;
    known[mark_source_key(m)] = *m.setIndex;
    // `next` ends above every index in the list, so a source with no index at all gets one that no
    // other source uses.
    next = std::max(next, *m.setIndex + 1);
  }
  for (auto& m : marks) {
    if (m.setIndex) continue;
    std::string key = mark_source_key(m);
    auto it = known.find(key);
    if (it != known.end()) {
      m.setIndex = it->second;
    } else {
      m.setIndex = next;
      known[key] = next;
      next += 1;
    }
  }
  std::map<std::string, double> smallest;
  for (const auto& m : marks) {
    std::string key = mark_source_key(m);
    auto it = smallest.find(key);
    if (it == smallest.end() || *m.setIndex < it->second) smallest[key] = *m.setIndex;
  }
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [key, low] : smallest) order.emplace_back(low, key);
  // Equal indices are ordered by source key, so two videos that shared an index still get separate
  // sets. If A has marks at 5 and 2, B one at 2 and C none, C is first given 6; the lows 2, 2 and
  // 6 then become sets 0, 1 and 2.
  std::sort(order.begin(), order.end());
  std::map<std::string, double> renumbered;
  for (size_t n = 0; n < order.size(); ++n) renumbered[order[n].second] = static_cast<double>(n);
  for (auto& m : marks) m.setIndex = renumbered[mark_source_key(m)];
  // Every mark has an index by now, so the comparison may dereference it. The stable sort keeps
  // file order for marks with the same set and time.
  std::stable_sort(marks.begin(), marks.end(), [](const CrossMark& a, const CrossMark& b) {
    if (*a.setIndex != *b.setIndex) return *a.setIndex < *b.setIndex;
    return a.mediaTime < b.mediaTime;
  });
}

// A known phase word and a readable signature are required; everything else is defaulted or
// dropped without losing the sample.
std::optional<Sample> sample_from_json(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  const Value* phase = e.find("phase");
  if (!phase || !phase->is_string()) return std::nullopt;
  auto p = phase_from_word(phase->text);
  if (!p) return std::nullopt;
  auto sig = signature_from_json(e.find("signature"));
  if (!sig) return std::nullopt;
  Sample s;
  s.phase = *p;
  // Samples without an index all land in set 0, and anything above 999 joins set 999.
  s.setIndex = json_rounded_or(e.find("setIndex"), 0, 0, 999);
  s.signature = std::move(*sig);
  s.thumb = thumb_from_json(e.find("thumb"));
  s.videoId = opt_string_from_json(e.find("videoId"));
  s.videoPath = opt_string_from_json(e.find("videoPath"));
  s.cacheId = cache_id_from_json(e.find("cacheId"));
  // No range applies here, unlike a mark's time, so a negative value is kept.
  s.mediaTime = json_finite_number(e.find("mediaTime"));
  if (auto g = json_finite_number(e.find("gapSeconds"))) s.gapSeconds = normalize_gap_seconds(*g);
  return s;
}

std::optional<Discriminator> discriminator_from_json(const Value& v) {
  Discriminator d;
  // The default of 0 lies below the minimum tested further down, so a missing size rejects the
  // discriminator.
  d.cols = to_u32(json_rounded_or(v.find("cols"), 0, 0, 96));
  d.rows = to_u32(json_rounded_or(v.find("rows"), 0, 0, 96));
  const Value* weights = v.find("weights");
  // Weights must fill the grid exactly, for example 32 by 18 needs 576 values. No wrong length is
  // padded or cut, since that would pair weights with other cells.
  if (d.cols < 4 || d.rows < 3 || !weights || !weights->is_array() ||
      array_size(*weights) != static_cast<size_t>(d.cols) * d.rows) {
    return std::nullopt;
  }
  d.weights.reserve(array_size(*weights));
  for (const auto& w : weights->items) {
    // Clamped first, then rounded to four decimals: 0.123456 becomes 1234.56, then 1235, then
    // 0.1235. An unreadable weight becomes 0 and keeps its place.
    d.weights.push_back(round_half_away(json_number_or(&w, 0, -50, 50) * 10000) / 10000);
  }
  for (double w : weights->numbers) d.weights.push_back(round_half_away(number_or(w, 0, -50, 50) * 10000) / 10000);
  d.threshold = json_number_or(v.find("threshold"), 0, -50, 50);
  d.auc = json_number_or(v.find("auc"), 0.5, 0, 1);
  d.positives = to_u32(json_rounded_or(v.find("positives"), 0, 0, 1000000));
  d.negatives = to_u32(json_rounded_or(v.find("negatives"), 0, 0, 1000000));
  if (const Value* roi = v.find("roi")) d.roi = roi_from_json(roi);
  return d;
}

// Only a text id is required. All other fields fall back, so a damaged label, kind or parameter
// never costs the gate.
std::optional<Gate> gate_from_json(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  const Value* id = e.find("id");
  if (!id || !id->is_string()) return std::nullopt;
  Gate g;
  g.id = id->text;
  const Value* label = e.find("label");
  g.label = label && label->is_string() && !label->text.empty() ? label->text : g.id;
  const Value* kind = e.find("kind");
  g.kind = GateKind::middle;
  if (kind && kind->is_string()) g.kind = gate_kind_from_word(kind->text).value_or(GateKind::middle);
  const Value* enabled = e.find("enabled");
  // A missing or non-boolean value reads as off, although a newly built Gate starts enabled.
  // normalize_gates later makes sure that at least one gate is on.
  g.enabled = enabled && enabled->is_bool() && enabled->boolean;
  const Value* sigs = e.find("signatures");
  if (sigs && sigs->is_object()) {
    g.signatures.before = signatures_from_json(sigs->find("before"));
    g.signatures.cross = signatures_from_json(sigs->find("cross"));
    g.signatures.after = signatures_from_json(sigs->find("after"));
  }
  g.sim = gate_params_from_json(e.find("sim"));
  const Value* disc = e.find("discriminator");
  // A rejected discriminator leaves the gate without one; the gate itself is kept.
  if (disc && disc->is_object()) g.discriminator = discriminator_from_json(*disc);
  return g;
}

// Only a real JSON boolean counts; 1 or "true" gives the default. Number fields are looser and do
// accept a boolean.
bool flag_or(const Value* v, bool def) { return v && v->is_bool() ? v->boolean : def; }

// Object members by key, the last of a repeated key winning.
std::map<std::string, const Value*> last_members(const Value& obj) {
  // The map points into `obj`, so that object must outlive it and stay unchanged.
  std::map<std::string, const Value*> out;
  for (const auto& [key, value] : obj.members) out[key] = &value;
  return out;
}

// "expected a value at line 3 column 7": where the fault is, for a hand edit.
std::string describe_parse_error(std::string_view text, const json::ParseError& e) {
  size_t line = 1, column = 1;
  // The offset counts bytes, and the second test stops the walk at the end of the text.
  for (size_t i = 0; i < e.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      // Below, UTF-8 continuation bytes are not counted, so a Chinese character of three bytes
      // advances the column by one.
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return e.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// Accepts a number, a boolean as 1 or 0, and a decimal text with surrounding white space. The
// final check also drops a text that overflowed to infinity.
std::optional<double> json_finite_number(const json::Value* v) {
  if (!v) return std::nullopt;
  std::optional<double> d;
  switch (v->type) {
    case json::Type::number: d = v->number; break;
    case json::Type::boolean: d = v->boolean ? 1.0 : 0.0; break;
    case json::Type::string: d = parse_decimal(trim_white_space(v->text)); break;
    default: return std::nullopt;
  }
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// The default comes back as given, without being clamped.
double json_number_or(const json::Value* v, double def, double min, double max) {
  auto d = json_finite_number(v);
  return d ? clamp_double(*d, min, max) : def;
}

// Rounding follows clamping, so the bounds should be whole numbers or the result could leave the
// range. With bounds 0 and 999, 999.7 gives 999.
double json_rounded_or(const json::Value* v, double def, double min, double max) {
  return round_half_away(json_number_or(v, def, min, max));
}

std::optional<Signature> signature_from_json(const json::Value* v) {
  if (!v || !v->is_object()) return std::nullopt;
  const Value* gray = v->find("gray");
  if (!gray || !gray->is_array() || array_size(*gray) == 0) return std::nullopt;
  Signature s;
  s.gray.reserve(array_size(*gray));
  // An unreadable element becomes 0 instead of being skipped, which would shift all later cells.
  for (const auto& e : gray->items) s.gray.push_back(json_number_or(&e, 0, -8, 8));
  for (double e : gray->numbers) s.gray.push_back(number_or(e, 0, -8, 8));
  s.cols = to_u32(json_rounded_or(v->find("cols"), 32, 4, 96));
  s.rows = to_u32(json_rounded_or(v->find("rows"), 18, 3, 96));
  return s;
}

std::vector<Signature> signatures_from_json(const json::Value* v) {
  std::vector<Signature> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->items) {
    if (auto s = signature_from_json(&e)) out.push_back(std::move(*s));
  }
  return out;
}

Roi roi_from_json(const json::Value* v) {
  Roi r{0, 0, 1, 1};
  if (!v || !v->is_object()) return r;
  r.x = json_number_or(v->find("x"), 0, 0, 0.98);
  r.y = json_number_or(v->find("y"), 0, 0, 0.98);
  // x is at most 0.98, so at least 0.02 of width is left and the region never becomes empty or
  // crosses the frame edge. With x 0.9 and w 0.5, w shrinks to 0.1.
  r.w = std::min(json_number_or(v->find("w"), 1, 0.02, 1), 1 - r.x);
  r.h = std::min(json_number_or(v->find("h"), 1, 0.02, 1), 1 - r.y);
  return r;
}

std::optional<std::string> thumb_from_json(const json::Value* v) {
  if (v && v->is_string() && v->text.rfind("data:image/", 0) == 0) return v->text;
  return std::nullopt;
}

std::optional<std::string> opt_string_from_json(const json::Value* v) {
  if (v && v->is_string()) return v->text;
  return std::nullopt;
}

std::optional<std::string> cache_id_from_json(const json::Value* v) {
  // An id that is too long is dropped, not shortened, because a cut id would be a different one.
  if (!v || !v->is_string() || v->text.empty() || v->text.size() > 64) return std::nullopt;
  for (char c : v->text) {
    bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  return v->text;
}

double normalize_gap_seconds(double g) {
  if (!std::isfinite(g)) return 0.3;
  // Snaps to tenths within 0.1 to 1: 0.34 gives 0.3 and 0.02 gives 0.1.
  return round_half_away(clamp_double(g, 0.1, 1) * 10) / 10;
}

GateParams gate_params_from_json(const json::Value* v) {
  const Value* obj = v && v->is_object() ? v : nullptr;
  GateParams p;
  for (const auto& f : detail::gate_param_fields()) {
    // The lookup is dereferenced unchecked, so each name in gate_param_fields() must also be in
    // the parameter table. Default and range come from there.
    const ParamSpec& spec = *find_param(f.name);
    const Value* x = member(obj, f.name);
    switch (f.kind) {
      case detail::FieldKind::real:
      case detail::FieldKind::count: {
        // crossOffsetMs is whole in the table but clamped without rounding.
        bool rounded = spec.whole && f.name != "crossOffsetMs";
        double d = rounded ? json_rounded_or(x, spec.def.number, spec.min, spec.max)
                           : json_number_or(x, spec.def.number, spec.min, spec.max);
        if (f.kind == detail::FieldKind::real) {
          p.*f.real = d;
        } else {
          p.*f.count = to_u32(d);
        }
        break;
      }
      case detail::FieldKind::flag: p.*f.flag = flag_or(x, spec.def.flag); break;
      // Any other value, including a missing key, selects the lead peak without consulting the
      // table's default.
      case detail::FieldKind::peak: p.*f.flag = x && x->is_string() && x->text == "cross"; break;
    }
  }
  return p;
}

std::optional<Track> track_from_json(const json::Value& root) {
  if (!root.is_object()) return std::nullopt;
  Track t;
  if (const Value* gates = root.find("gates"); gates && gates->is_array()) {
    for (const auto& e : gates->items) {
      if (auto g = gate_from_json(e)) t.gates.push_back(std::move(*g));
    }
  }
  if (t.gates.empty()) return std::nullopt;
  // Runs once the list is complete, because its rules depend on a gate's position and on the other
  // gates.
  normalize_gates(t.gates);

  if (const Value* name = root.find("name"); name && name->is_string()) {
    t.name = std::string(trim_white_space(name->text));
  }

  const Value* sim = root.find("sim");
  if (sim && !sim->is_object()) sim = nullptr;
  // Assigning through the base fills just the 26 shared parameters; the track's own six are read
  // separately below.
  static_cast<GateParams&>(t.sim) = gate_params_from_json(sim);
  // The fraction of cols is dropped (31.7 gives 31), unlike the rounded counts.
  t.sim.cols = to_u32(json_number_or(member(sim, "cols"), 32, 8, 96));
  t.sim.maxCrossMs = json_number_or(member(sim, "maxCrossMs"), 1200, 100, 5000);
  t.sim.cooldownMs = json_number_or(member(sim, "cooldownMs"), 800, 100, 10000);
  t.sim.learnCrossSeconds = json_number_or(member(sim, "learnCrossSeconds"), 0.1, 0.05, 0.1);
  t.sim.learnSideSeconds = json_number_or(member(sim, "learnSideSeconds"), 0.9, 0.05, 0.9);
  t.sim.learnSideMaxFrames = json_rounded_or(member(sim, "learnSideMaxFrames"), 40, 5, 60);

  t.version = to_u32(json_rounded_or(root.find("version"), 13, 1, 999));
  t.savedAt = json_number_or(root.find("savedAt"), 0, 0, 9007199254740991.0);

  if (const Value* samples = root.find("samples"); samples && samples->is_object()) {
    for (const auto& [key, list] : last_members(*samples)) {
      // Only the last of a repeated key is considered, so if that one is no array, an earlier
      // valid list under the same key is not used.
      if (!list->is_array()) continue;
      std::vector<Sample> pool;
      for (const auto& e : list->items) {
        if (auto s = sample_from_json(e)) pool.push_back(std::move(*s));
      }
      // A pool with no readable sample gets no entry at all. Keys are not matched against the
      // gates, so a pool without a gate is kept.
      if (!pool.empty()) t.samples[key] = std::move(pool);
    }
  }

  if (const Value* marks = root.find("crossMarks"); marks && marks->is_object()) {
    for (const auto& [key, list] : last_members(*marks)) {
      if (!list->is_array()) continue;
      std::vector<CrossMark> out;
      for (const auto& e : list->items) {
        if (auto m = mark_from_json(e)) out.push_back(std::move(*m));
      }
      if (out.empty()) continue;
      // Called per key, so set numbers start at 0 again for each list.
      repair_mark_sets(out);
      t.crossMarks[key] = std::move(out);
    }
  }

  if (const Value* aspect = root.find("aspect"); aspect && aspect->is_string()) {
    t.aspect = aspect_from_word(aspect->text);
  }
  const Value* order = root.find("gateOrder");
  t.gateOrder = order && order->is_string() && order->text == "free" ? GateOrder::free : GateOrder::strict;
  t.timingGatePriority = flag_or(root.find("timingGatePriority"), false);
  t.dualAspect = flag_or(root.find("dualAspect"), false);
  t.learnGapSeconds = normalize_gap_seconds(json_number_or(root.find("learnGapSeconds"), 0.3, 0.1, 1));
  // Only a missing key leaves the region unset; a value that is no object gives the full frame.
  if (const Value* roi = root.find("roi")) t.roi = roi_from_json(roi);
  return t;
}

namespace {

// The document of a track file, its sample grids as plain number lists, on
// as many threads as the machine has for a large file.
json::ParseResult parse_text(std::string_view text) {
  json::ParseOptions options;
  options.number_arrays = true;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1: 0
  // gives 1, 6 gives 6 and 32 gives 8.
  options.threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  return json::parse(text, options);
}

}  // namespace

Result<Track> parse_track_text(std::string_view text) {
  json::ParseResult parsed = parse_text(text);
  if (!parsed.ok) return Error{"赛道文件不是合法 JSON：" + describe_parse_error(text, parsed.error)};
  auto track = track_from_json(parsed.value);
  if (!track) return Error{"赛道文件里解析不出任何门：文件可能已经损坏"};
  return std::move(*track);
}

Result<std::string> read_track_text(const std::string& path) {
  return platform::read_text_file(platform::path_from_text(path), /*regular_only=*/false);
}

Result<Track> load_track(const std::string& path) {
  Result<std::string> text = read_track_text(path);
  if (!text) return Error{"读不到赛道文件 " + path + "：" + text.error()};
  // As parse_track_text, with the text (hundreds of megabytes for full sample
  // pools) let go before the track is built from the tree.
  json::ParseResult parsed = parse_text(*text);
  // The error position is worked out from the text, so this has to come before the text is
  // released.
  if (!parsed.ok) return Error{"赛道文件不是合法 JSON：" + describe_parse_error(*text, parsed.error)};
  // Swapping with an empty temporary gives the buffer back at once, whereas clear() would normally
  // keep its capacity. The parsed tree must hold its own strings for this to work.
  std::string().swap(text.value());
  auto track = track_from_json(parsed.value);
  if (!track) return Error{"赛道文件里解析不出任何门：文件可能已经损坏"};
  return std::move(*track);
}

}  // namespace qx
