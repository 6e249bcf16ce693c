#include "cli/report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {
namespace {

// Decimal floating-point text with an optional sign; from_chars alone refuses
// a leading "+".
std::optional<double> read_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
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
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

using GateFinder = std::optional<size_t> (*)(const Track&, std::string_view, size_t);

// The single hit of one name stage, or nothing when it has none or several.
std::optional<size_t> single_hit(const Track& track, std::string_view query, GateFinder find) {
  std::optional<size_t> first = find(track, query, 0);
  if (!first) return std::nullopt;
  if (find(track, query, *first + 1)) return std::nullopt;
  return first;
}

std::string two_digits(int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

std::string fixed_text(double v, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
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
  if (std::optional<uint64_t> n = read_gate_number(t); n && *n >= 1 && *n <= track.gates.size()) {
    out.push_back(static_cast<size_t>(*n - 1));
    return out;
  }
  for (GateFinder find : {GateFinder(&find_gate_by_label), GateFinder(&find_gate_by_id),
                          GateFinder(&find_gate_by_label_part)}) {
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
    value = value * 60 + (*v == 0 ? 0.0 : *v);  // -0 counts as 0
  }
  return value;
}

std::string format_time(double s) {
  if (!std::isfinite(s) || s < 0) return "0:00.00";
  const double ms = std::floor(s * 1000 + 0.5);
  const double c = std::floor(ms / 10);  // hundredths
  const double mf = std::floor(c / 6000);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t m = mf >= 18446744073709551615.0 ? kMax : static_cast<uint64_t>(mf);
  double rem = c - 6000 * mf;
  if (!(rem >= 0)) rem = 0;  // only when the value is beyond any real duration
  if (rem > 5999) rem = 5999;
  const int64_t h = static_cast<int64_t>(rem);
  return std::to_string(m) + ":" + two_digits(h / 100) + "." + two_digits(h % 100);
}

std::string format_ms(double ms) { return format_time(ms / 1000); }

json::Value json_num(double x) {
  if (!std::isfinite(x)) return json::Value::null_value();
  if (x == std::floor(x) && std::fabs(x) < 1e15) return json::Value::from_int(static_cast<int64_t>(x));
  return json::Value::from_float(x);
}

json::Value json_int(double x) { return json_num(std::floor(x + 0.5)); }

json::Value json_num3(double x) { return json_num(std::floor(x * 1000 + 0.5) / 1000); }

json::Value json_opt_int(std::optional<int64_t> v) {
  return v ? json::Value::from_int(*v) : json::Value::null_value();
}

std::string percent_text(double x, int decimals) {
  if (!std::isfinite(x) || x < -0.5) return "—";
  return fixed_text(x * 100, decimals) + "%";
}

std::string align_right(std::string_view text, size_t width) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;  // count lead bytes: one per code point
  if (n >= width) return std::string(text);
  return std::string(width - n, ' ') + std::string(text);
}

std::string lane_status_label(LaneStatus status) { return lane_status_display(status); }

std::string format_size(double bytes) {
  if (!std::isfinite(bytes)) return "—";
  if (bytes >= 1048576) return fixed_text(bytes / 1048576, 1) + " MB";
  if (bytes >= 1024) return fixed_text(bytes / 1024, 1) + " KB";
  return fixed_text(bytes, 0) + " B";
}

std::string format_saved_at(double ms) {
  if (!std::isfinite(ms) || !(ms > 0)) return "未知";
  const double secs = std::floor(ms / 1000);
  if (secs > static_cast<double>(std::numeric_limits<std::time_t>::max() / 2)) return "未知";
  std::time_t t = static_cast<std::time_t>(secs);
  // qx-cli is single-threaded; localtime's shared buffer is not contended.
  std::tm* tm = std::localtime(&t);
  if (!tm) return "未知";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm) == 0) return "未知";
  return buf;
}

std::string phase_count_text(const TemplateSet& set) {
  return "前" + std::to_string(set.before.size()) + "/穿" + std::to_string(set.cross.size()) + "/出" +
         std::to_string(set.after.size());
}

std::string sample_phase_counts_text(const std::vector<Sample>& samples) {
  size_t b = 0, c = 0, a = 0;
  for (const Sample& s : samples) (s.phase == Phase::before ? b : s.phase == Phase::cross ? c : a) += 1;
  return "进门前" + std::to_string(b) + "/穿门" + std::to_string(c) + "/出门" + std::to_string(a);
}

std::string file_name_of(std::string_view path_text) {
  size_t cut = path_text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path_text : path_text.substr(cut + 1));
}

std::string whole_ms_text(double seconds) { return format_number(std::floor(seconds * 1000 + 0.5)); }

}  // namespace qx
