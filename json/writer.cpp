// The pretty writer and the float form. Keys are sorted on a copy of the
// member list, so the Value written is never reordered.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json_string.h"
#include "json/json.h"

namespace qx::json {
namespace {

void newline(std::string& out, size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

// Appends `v` at the current position; the caller has already written the indentation. `level` is
// the depth of `v` itself, so children go to `level + 1` and the closing bracket returns to
// `level`.
void write_value(std::string& out, const Value& v, size_t level) {
  switch (v.type) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += v.boolean ? "true" : "false";
      return;
    case Type::number:
      if (v.integer) {
        // The longest int64_t, the minimum, takes 20 characters, so the conversion cannot run out
        // of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.whole);
        out.append(buf, r.ptr);
      } else {
        out += format_float(v.number);
      }
      return;
    case Type::string:
      append_json_string(out, v.text);
      return;
    case Type::array:
      if (v.items.empty() && v.numbers.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        newline(out, level + 1);
        write_value(out, v.items[i], level + 1);
      }
      for (size_t i = 0; i < v.numbers.size(); ++i) {
        // Numbers follow any items, so the first number needs a comma as well when items came
        // before it.
        if (i || !v.items.empty()) out += ',';
        newline(out, level + 1);
        out += format_float(v.numbers[i]);
      }
      newline(out, level);
      out += ']';
      return;
    case Type::object: {
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      // Stable sort keeps repeats of a key in document order; the last of each
      // run is the one that counts.
      std::vector<const std::pair<std::string, Value>*> sorted;
      sorted.reserve(v.members.size());
      for (const auto& m : v.members) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        // `string_view` compares bytes as unsigned, which for UTF-8 is code point order.
        return std::string_view(a->first) < std::string_view(b->first);
      });
      out += '{';
      bool first = true;
      for (size_t i = 0; i < sorted.size(); ++i) {
        // With members a:1, b:0, a:2 the sorted run is a:1, a:2, b:0, and a:1 is skipped here. The
        // comma below therefore hangs on `first` and not on `i`.
        if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
        if (!first) out += ',';
        first = false;
        newline(out, level + 1);
        append_json_string(out, sorted[i]->first);
        out += ": ";
        write_value(out, sorted[i]->second, level + 1);
      }
      newline(out, level);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  // Zero falls below the 1e-5 bound further down and would otherwise come out as "0e+0".
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

  // Shortest round-trip digits, taken apart into sign, digits and exponent.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // `atoi` needs a terminated string, hence the copy; it takes the sign and leading zeros, so
  // "+02" gives 2.
  int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

  std::string out = d < 0 ? "-" : "";
  double magnitude = std::fabs(d);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      // For 123456.789 the exponent 5 puts 6 digits before the point. For 100 the only digit is
      // "1", so two zeros are added, then ".0".
      size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      // 0.00001 has exponent -5: four zeros, then the digit 1.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Printed anew to drop the zero padding of `to_chars`: "1.5e-06" becomes "1.5e-6".
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  write_value(out, v, 0);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace qx::json
