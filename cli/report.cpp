/*
 * Turns times, sizes, ratios and counts into the strings and JSON values that reports print.
 * Rounding to a whole number goes through floor(x + 0.5), so halves go up for negative values too.
 * Values that cannot be shown are caught before any cast or formatting and become a fixed
 * placeholder, a zero time or JSON null. The functions keep no state of their own, so they can be
 * called in any order.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "track/track_edit.h"
#include "track/track_view.h"

namespace qx {
namespace {

std::string two_digits(int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

std::string fixed_text(double v, int decimals) {
  // The largest double has 309 digits before the point, so 400 bytes leave room for a sign and a
  // few dozen decimals; snprintf cuts anything longer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string format_time(double s) {
  if (!std::isfinite(s) || s < 0) return "0:00.00";
  // Traced for 83.456 s: 83456 ms, 8345 hundredths, 1 minute, remainder 2345, giving "1:23.45".
  const double ms = std::floor(s * 1000 + 0.5);
  const double c = std::floor(ms / 10);  // hundredths
  const double mf = std::floor(c / 6000);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Casting a double outside the uint64_t range is undefined, so huge minute counts stop at the
  // maximum instead.
  const uint64_t m = mf >= 18446744073709551615.0 ? kMax : static_cast<uint64_t>(mf);
  double rem = c - 6000 * mf;
  // The negated test also catches NaN: a huge finite s overflows s * 1000 to infinity, and
  // infinity minus infinity is NaN.
  if (!(rem >= 0)) rem = 0;  // only when the value is beyond any real duration
  if (rem > 5999) rem = 5999;
  const int64_t h = static_cast<int64_t>(rem);
  return std::to_string(m) + ":" + two_digits(h / 100) + "." + two_digits(h % 100);
}

std::string format_ms(double ms) { return format_time(ms / 1000); }

json::Value json_num(double x) {
  if (!std::isfinite(x)) return json::Value::null_value();
  // Below 1e15 a double holds whole numbers exactly and the cast fits int64_t.
  if (x == std::floor(x) && std::fabs(x) < 1e15) return json::Value::from_int(static_cast<int64_t>(x));
  return json::Value::from_float(x);
}

json::Value json_int(double x) { return json_num(std::floor(x + 0.5)); }

// 1.23456 becomes 1235 / 1000 = 1.235, while 2.9996 becomes 3 and is written as an integer.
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
  // Text already at or over the width is returned whole, which also keeps width - n from wrapping
  // around.
  if (n >= width) return std::string(text);
  return std::string(width - n, ' ') + std::string(text);
}

std::string lane_status_label(LaneStatus status) { return lane_status_display(status); }

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string format_size(double bytes) {
  if (!std::isfinite(bytes)) return "—";
  if (bytes >= 1048576) return fixed_text(bytes / 1048576, 1) + " MB";
  if (bytes >= 1024) return fixed_text(bytes / 1024, 1) + " KB";
  return fixed_text(bytes, 0) + " B";
}

std::string format_saved_at(double ms) {
  if (!std::isfinite(ms) || !(ms > 0)) return "未知";
  const double secs = std::floor(ms / 1000);
  // Keeps the cast below inside the range of time_t; half the maximum leaves a wide margin for the
  // rounding of the double.
  if (secs > static_cast<double>(std::numeric_limits<std::time_t>::max() / 2)) return "未知";
  std::time_t t = static_cast<std::time_t>(secs);
  // qx-cli is single-threaded; localtime's shared buffer is not contended.
  std::tm* tm = std::localtime(&t);
  if (!tm) return "未知";
  char buf[64];
  // A zero return means the text did not fit and the buffer's contents are unspecified, so it must
  // not be returned.
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm) == 0) return "未知";
  return buf;
}

std::string phase_count_text(const TemplateSet& set) {
  return "前" + std::to_string(set.before.size()) + "/穿" + std::to_string(set.cross.size()) + "/出" +
         std::to_string(set.after.size());
}

std::string sample_phase_counts_text(const std::vector<Sample>& samples) {
  size_t b = 0, c = 0, a = 0;
  // Anything that is neither before nor cross is counted as after.
  for (const Sample& s : samples) (s.phase == Phase::before ? b : s.phase == Phase::cross ? c : a) += 1;
  return "进门前" + std::to_string(b) + "/穿门" + std::to_string(c) + "/出门" + std::to_string(a);
}

std::string file_name_of(std::string_view path_text) {
  // Whichever separator comes last wins; a path that ends in one gives an empty name.
  size_t cut = path_text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path_text : path_text.substr(cut + 1));
}

std::string whole_ms_text(double seconds) { return format_number(std::floor(seconds * 1000 + 0.5)); }

}  // namespace qx
