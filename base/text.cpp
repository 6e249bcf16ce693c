/*
 * Turns UTF-8 text into lower-case, trimmed or padded forms, and doubles into decimal text. The
 * Unicode functions step with utf8_char_at and advance by the length it returns, so an invalid
 * byte counts as one character and the loops keep moving. Lower-casing finds code points by binary
 * search, which needs sorted tables. The ASCII functions can work byte by byte, because no byte of
 * a multi-byte sequence lies in A to Z. format_number rounds first and leaves fractions to
 * shortest_decimal.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/unicode_lower_table.h"
#include "base/utf8.h"

namespace qx {
namespace {

// Finds the first range whose end is not below cp, then checks that it starts at or before cp.
// With ranges 10-20 and 30-40, 25 lands on the second and fails because 30 > 25. The ranges must
// be sorted and must not overlap; lo == n means cp lies past them all.
bool in_ranges(const unicode_tables::CodeRange* r, size_t n, uint32_t cp) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (r[mid].last < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < n && r[lo].first <= cp;
}

// An invalid byte is neither ignorable nor cased, so it stops the sigma scan in both directions.
bool case_ignorable(uint32_t cp) {
  return cp != kNotUtf8 && in_ranges(unicode_tables::kCaseIgnorable, unicode_tables::kCaseIgnorableCount, cp);
}
bool cased_letter(uint32_t cp) {
  return cp != kNotUtf8 && in_ranges(unicode_tables::kCasedLetters, unicode_tables::kCasedLettersCount, cp);
}

uint32_t simple_lower(uint32_t cp) {
  using unicode_tables::kLowerRunCount;
  using unicode_tables::kLowerRuns;
  // The search ends one past the last run that starts at or before cp, hence lo - 1 below. lo is 0
  // when cp precedes every run.
  size_t lo = 0, hi = kLowerRunCount;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kLowerRuns[mid].first <= cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return cp;
  const auto& run = kLowerRuns[lo - 1];
  // In a run only every stride-th code point changes. With first 0x100, stride 2 and delta 1,
  // 0x102 becomes 0x103, while 0x103 itself is at offset 3 and stays.
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  // Signed arithmetic, because delta can be negative: U+212A goes down to 'k'.
  return static_cast<uint32_t>(static_cast<int64_t>(cp) + run.delta);
}

bool white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // The whole text is decoded first because a sigma needs to look at characters on both sides.
  // There is at most one entry per byte.
  std::vector<Utf8Char> cps;
  cps.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Char d = utf8_char_at(text, i);
    cps.push_back(d);
    i += d.len;
  }
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    uint32_t cp = cps[i].cp;
    // Byte offset of character i, needed to copy an invalid byte from the input unchanged.
    size_t at = pos;
    pos += cps[i].len;
    if (cp == kNotUtf8) {
      out += text[at];
      continue;
    }
    if (cp == 0x0130) {  // the one character whose lower case is two: i + combining dot above
      out += "i\xCC\x87";
      continue;
    }
    if (cp == 0x03A3) {
      // Final_Sigma: a cased letter before (through case-ignorables) and none after.
      size_t j = i;
      while (j > 0 && case_ignorable(cps[j - 1].cp)) --j;
      // When j reaches 0 nothing cased came before, so a lone sigma gets the ordinary form and the
      // forward scan is skipped.
      bool final_sigma = j > 0 && cased_letter(cps[j - 1].cp);
      if (final_sigma) {
        size_t k = i + 1;
        while (k < cps.size() && case_ignorable(cps[k].cp)) ++k;
        final_sigma = k == cps.size() || !cased_letter(cps[k].cp);
      }
      append_utf8(out, final_sigma ? 0x03C2 : 0x03C3);
      continue;
    }
    append_utf8(out, simple_lower(cp));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // c is a char, so this picks the single-character overload and does not recurse.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  // The size check must come first: with a longer suffix the subtraction would wrap and substr
  // would throw.
  return text.size() >= suffix.size() && ascii_iequal(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char d = utf8_char_at(text, begin);
    if (d.cp == kNotUtf8 || !white_space(d.cp)) break;
    begin += d.len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    Utf8Char d = utf8_char_at(text, start);
    // The decoded character must end exactly at end. In "x \x80" the step back from 80 reaches the
    // space, whose length 1 does not cover the stray byte, so nothing is trimmed.
    if (d.cp == kNotUtf8 || start + d.len != end || !white_space(d.cp)) break;
    end = start;
  }
  // The result points into the caller's text and is valid only as long as that is.
  return text.substr(begin, end - begin);
}

size_t display_width(std::string_view text) {
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    Utf8Char d = utf8_char_at(text, i);
    // kNotUtf8 is numerically above 0x2E81, so without its own test an invalid byte would count
    // two columns.
    w += (d.cp != kNotUtf8 && d.cp >= 0x2E81) ? 2 : 1;
    i += d.len;
  }
  return w;
}

std::string pad_to_width(std::string_view text, size_t width) {
  std::string out(text);
  size_t w = display_width(text);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string shortest_decimal(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation without a precision gives the shortest round-trip digits;
  // 1e308 needs 309 digits plus sign.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end comes from r.ptr.
  return std::string(buf, r.ptr);
}

std::string format_number(double x) {
  if (!std::isfinite(x)) return "NaN";
  // Halves go towards positive infinity: 0.0625 gives 0.063, but -0.0625 gives -0.062.
  double r = std::floor(x * 1000 + 0.5) / 1000;
  // The magnitude limit also keeps the cast to long long in range.
  if (r == std::floor(r) && std::fabs(r) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(r));
    return buf;
  }
  return shortest_decimal(r);
}

}  // namespace qx
