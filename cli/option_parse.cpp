/*
 * Turns option text into numbers, gate positions and seconds. Two strict readers, one for decimals
 * and one for gate numbers, take the whole text or nothing, and the public functions trim and
 * check ranges around them. A gate selector is tried as "all", then as a number, then by label, id
 * and label part. Failures come back as values, never as a partial result.
 */
#include "cli/option_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/text.h"
#include "track/track_edit.h"

namespace qx {
namespace {

// Decimal floating-point text with an optional sign; from_chars alone refuses
// a leading "+".
std::optional<double> read_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s[0] == '+') {
    s.remove_prefix(1);
    // from_chars accepts a minus itself, so without this test "+-5" would read as -5.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The end pointer must reach the end of the text, otherwise "12abc" would pass as 12. "inf" and
  // "nan" do read here, which is why callers test for finite values.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "+"? digits that fit 64 bits unsigned.
std::optional<uint64_t> read_gate_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  // Digits too large for 64 bits give an error here, and the text is then tried as a name.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

using GateFinder = std::optional<size_t> (*)(const Track&, std::string_view, size_t);

// The single hit of one name stage, or nothing when it has none or several.
std::optional<size_t> single_hit(const Track& track, std::string_view query, GateFinder find) {
  std::optional<size_t> first = find(track, query, 0);
  if (!first) return std::nullopt;
  // A second search starting just past the first hit is enough to show that the query is
  // ambiguous.
  if (find(track, query, *first + 1)) return std::nullopt;
  return first;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  std::optional<double> v = read_decimal(trim_white_space(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

Result<std::vector<size_t>> select_gates(const Track& track, std::string_view text) {
  std::string_view t = trim_white_space(text);
  std::string lower = unicode_lower(t);
  std::vector<size_t> out;
  if (t.empty() || t == "*" || lower == "all") {
    for (size_t i = 0; i < track.gates.size(); ++i) out.push_back(i);
    return out;
  }
  // With 4 gates "3" gives position 2, even if another gate is labelled "3". "0" and "9" are out
  // of range and go on to the names.
  if (std::optional<uint64_t> n = read_gate_number(t); n && *n >= 1 && *n <= track.gates.size()) {
    out.push_back(static_cast<size_t>(*n - 1));
    return out;
  }
  for (GateFinder find : {GateFinder(&find_gate_by_label), GateFinder(&find_gate_by_id),
                          GateFinder(&find_gate_by_label_part)}) {
    // An ambiguous stage does not fail; the next one gets its turn, and only when all three miss
    // is the error built.
    if (std::optional<size_t> hit = single_hit(track, lower, find)) {
      out.push_back(*hit);
      return out;
    }
  }
  std::string list;
  for (size_t i = 0; i < track.gates.size(); ++i)
    list += (i ? "、" : "") + std::to_string(i + 1) + "." + track.gates[i].label;
  return Error{"找不到门「" + std::string(text) + "」。现有：" + list};
}

Result<std::vector<size_t>> gate_filter(const OptionMap& opts, const Track& track) {
  std::optional<std::string> v = option_value(opts, "gate");
  if (!v) return select_gates(track, "");
  return select_gates(track, *v);
}

Result<double> parse_time(std::string_view text) {
  Error fail{"无法识别的时间「" + std::string(text) + "」，可用 12.5 / 1:12.5 / 01:02:03.5"};
  std::string_view t = trim_white_space(text);
  std::vector<std::string_view> pieces;
  // Empty pieces are kept, so "1::5" and an empty text are refused by read_decimal below.
  for (size_t start = 0;;) {
    size_t colon = t.find(':', start);
    pieces.push_back(t.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() > 3) return fail;
  double value = 0;
  for (std::string_view piece : pieces) {
    std::optional<double> v = read_decimal(trim_white_space(piece));
    if (!v || !std::isfinite(*v) || *v < 0) return fail;
    // Each further piece moves the earlier ones up by 60: "01:02:03.5" goes 1, 62, 3723.5.
    value = value * 60 + (*v == 0 ? 0.0 : *v);  // -0 counts as 0
  }
  // Finite pieces can still overflow once minutes and hours are multiplied in.
  if (!std::isfinite(value)) return fail;
  return value;
}

}  // namespace qx
