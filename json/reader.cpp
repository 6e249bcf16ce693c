// Recursive-descent reader. Recursion is bounded by kMaxDepth, so the deepest
// document costs a few hundred small frames whatever the input holds.
//
// Text inside strings: escapes are decoded (a \u surrogate pair to one code
// point, a lone surrogate to U+FFFD) and raw bytes that are not well-formed
// UTF-8 are replaced by U+FFFD, so every parsed string is valid UTF-8.
//
// With number_arrays the reader takes a quicker road through arrays that
// begin with a number: it notes the bytes up to the first ']' and moves on,
// and once the document is read those ranges are read as numbers, on several
// threads when there are many bytes. A range that is not a plain list of
// numbers, or any fault at all, sends the whole text through the ordinary
// road again, so the value and the error are always the ordinary ones.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "json/json.h"

namespace qx::json {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text, bool number_arrays = false) : s_(text), number_arrays_(number_arrays) {}

  // An array noted on the quick road: the bytes from its first element to
  // its first ']', and the values read from them.
  struct NumberRange {
    size_t begin = 0, end = 0;
    std::vector<double> values;
  };
  std::vector<NumberRange>& ranges() { return ranges_; }

  // Reads a noted range as "number (, number)*" with white space between;
  // false when it is anything else.
  bool read_range(NumberRange& r, Value& scratch) {
    pos_ = r.begin;
    r.values.reserve(static_cast<size_t>(std::count(s_.data() + r.begin, s_.data() + r.end, ',')) + 1);
    for (;;) {
      if (pos_ >= r.end || !(peek() == '-' || digit(peek()))) return false;
      if (!number(scratch) || pos_ > r.end) return false;
      r.values.push_back(scratch.number);
      skip_space();
      if (pos_ == r.end) return true;
      if (pos_ > r.end || peek() != ',') return false;
      ++pos_;
      skip_space();
    }
  }

  ParseResult run() {
    ParseResult result;
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    Value root;
    if (!value(root, 0)) {
      result.error = std::move(error_);
      return result;
    }
    skip_space();
    if (pos_ != s_.size()) {
      result.error = {"unexpected text after the document", pos_};
      return result;
    }
    result.ok = true;
    result.value = std::move(root);
    return result;
  }

 private:
  bool fail(std::string message, size_t offset) {
    error_ = {std::move(message), offset};
    return false;
  }
  bool fail_here(const char* expected) {
    if (pos_ >= s_.size()) return fail("unexpected end of input", pos_);
    return fail(std::string("expected ") + expected, pos_);
  }

  bool at_end() const { return pos_ >= s_.size(); }

  // Per nesting depth, reused; a deque so that growing it for a deeper array
  // leaves the lists of the arrays still open where they are.
  std::deque<std::vector<Value>> scratch_;
  char peek() const { return s_[pos_]; }

  void skip_space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool value(Value& out, size_t depth) {
    skip_space();
    if (at_end()) return fail("unexpected end of input", pos_);
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        out.type = Type::string;
        return string(out.text);
      case 't': return literal(out, "true", Type::boolean, true);
      case 'f': return literal(out, "false", Type::boolean, false);
      case 'n': return literal(out, "null", Type::null, false);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail("expected a value", pos_);
    }
  }

  bool literal(Value& out, std::string_view word, Type type, bool flag) {
    if (s_.substr(pos_, word.size()) != word) return fail("invalid literal", pos_);
    pos_ += word.size();
    out.type = type;
    out.boolean = flag;
    return true;
  }

  bool enter(size_t depth) {
    if (depth > kMaxDepth) {
      return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels", pos_);
    }
    ++pos_;  // the opening bracket
    return true;
  }

  bool array(Value& out, size_t depth) {
    if (!enter(depth)) return false;
    out.type = Type::array;
    skip_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    if (number_arrays_ && !at_end() && (peek() == '-' || digit(peek()))) {
      // Noted now, read later; marked until the values are moved in.
      if (const void* close = std::memchr(s_.data() + pos_, ']', s_.size() - pos_)) {
        const size_t end = static_cast<size_t>(static_cast<const char*>(close) - s_.data());
        ranges_.push_back({pos_, end, {}});
        out.integer = true;
        pos_ = end + 1;
        return true;
      }
    }
    // Elements are read into this depth's scratch list and then moved into
    // a list of exactly their number: a track's long number arrays would
    // otherwise be moved again at every doubling and keep up to twice the
    // room they need.
    if (scratch_.size() <= depth) scratch_.resize(depth + 1);
    std::vector<Value>& items = scratch_[depth];
    items.clear();
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_space();
      if (at_end()) return fail("unexpected end of input", pos_);
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        out.items.reserve(items.size());
        std::move(items.begin(), items.end(), std::back_inserter(out.items));
        items.clear();
        return true;
      } else {
        return fail_here("',' or ']'");
      }
    }
  }

  bool object(Value& out, size_t depth) {
    if (!enter(depth)) return false;
    out.type = Type::object;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end() || peek() != '"') return fail_here("a string key");
      out.members.emplace_back();
      auto& member = out.members.back();
      if (!string(member.first)) return false;
      skip_space();
      if (at_end() || peek() != ':') return fail_here("':'");
      ++pos_;
      if (!value(member.second, depth)) return false;
      skip_space();
      if (at_end()) return fail("unexpected end of input", pos_);
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return true;
      } else {
        return fail_here("',' or '}'");
      }
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at s_[at..at+4), or -1.
  int hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = hex_digit(s_[at + k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // pos_ at the backslash of a \u escape; appends the code point(s).
  bool unicode_escape(std::string& out) {
    int unit = hex4(pos_ + 2);
    if (unit < 0) return fail("invalid \\u escape", pos_);
    pos_ += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (s_.substr(pos_, 2) == "\\u") {
        int low = hex4(pos_ + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          pos_ += 6;
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
      }
      // A high surrogate without its pair; whatever follows is read on its own.
      out += kUtf8Replacement;
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kUtf8Replacement;
      return true;
    }
    append_utf8(out, static_cast<unsigned>(unit));
    return true;
  }

  bool string(std::string& out) {
    size_t open = pos_++;
    for (;;) {
      // Copy the run of plain bytes in one go.
      size_t run = pos_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail("unterminated string", open);
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in string", pos_);
      if (c >= 0x80) {
        size_t skip = 0;
        size_t len = utf8_sequence(s_, pos_, skip);
        if (len) {
          out.append(s_.data() + pos_, len);
          pos_ += len;
        } else {
          out += kUtf8Replacement;
          pos_ += skip;
        }
        continue;
      }
      // Backslash.
      if (pos_ + 1 >= s_.size()) return fail("unterminated string", open);
      char e = s_[pos_ + 1];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          continue;
        default:
          return fail("invalid escape", pos_);
      }
      out += plain;
      pos_ += 2;
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Value& out) {
    size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    // Decimal exponent of the first significant digit before the written
    // exponent is applied; decides between inf and 0 when the double overflows.
    int64_t magnitude = 0;
    bool significant = false;
    if (at_end() || !digit(peek())) return fail("invalid number", start);
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && digit(peek())) return fail("leading zero in number", start);
    } else {
      significant = true;
      while (!at_end() && digit(peek())) {
        ++pos_;
        ++magnitude;
      }
      --magnitude;
    }
    bool whole = true;
    if (!at_end() && peek() == '.') {
      whole = false;
      ++pos_;
      if (at_end() || !digit(peek())) return fail("invalid number: digit expected after '.'", pos_);
      while (!at_end() && digit(peek())) {
        if (!significant) {
          --magnitude;
          if (peek() != '0') significant = true;
        }
        ++pos_;
      }
    }
    int64_t exponent = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      whole = false;
      ++pos_;
      bool minus = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) minus = s_[pos_++] == '-';
      if (at_end() || !digit(peek())) return fail("invalid number: digit expected in exponent", pos_);
      while (!at_end() && digit(peek())) {
        if (exponent < 100000000000000000) exponent = exponent * 10 + (peek() - '0');
        ++pos_;
      }
      if (minus) exponent = -exponent;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    out.type = Type::number;
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Too large is infinite (the track reader then takes its default); too
      // small is a signed zero. Neither is a syntax error.
      bool huge = significant && magnitude + exponent > 0;
      d = huge ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) d = -d;
    } else if (ec != std::errc() || end != last) {
      return fail("invalid number", start);
    }
    out.number = d;
    // "-0" stays a float so that its sign survives writing.
    if (whole && !(negative && d == 0)) {
      int64_t i = 0;
      auto [iend, iec] = std::from_chars(first, last, i);
      if (iec == std::errc() && iend == last) {
        out.integer = true;
        out.whole = i;
      }
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  ParseError error_;
  bool number_arrays_ = false;
  std::vector<NumberRange> ranges_;
};

// Below this many bytes of number ranges the calling thread reads them alone.
constexpr size_t kBytesPerThread = size_t(4) << 20;

// Reads every noted range; false when one is not a plain list of numbers.
bool read_ranges(std::string_view text, std::vector<Reader::NumberRange>& ranges, unsigned threads) {
  size_t bytes = 0;
  for (const auto& r : ranges) bytes += r.end - r.begin;
  const size_t n = std::max<size_t>(1, std::min<size_t>({threads, bytes / kBytesPerThread, ranges.size()}));
  std::atomic<bool> ok{true};
  // Thread k reads the ranges starting in its share of the bytes, in order.
  auto work = [&](size_t k) {
    Reader reader(text);
    Value scratch;
    const size_t lo = bytes * k / n, hi = bytes * (k + 1) / n;
    size_t at = 0;
    for (auto& r : ranges) {
      const size_t here = at;
      at += r.end - r.begin;
      if (here < lo || here >= hi) continue;
      if (!ok.load(std::memory_order_relaxed)) return;
      if (!reader.read_range(r, scratch)) {
        ok = false;
        return;
      }
    }
  };
  // A share whose thread cannot be made is read by this one.
  std::vector<std::thread> helpers;
  size_t started = 1;
  try {
    for (; started < n; ++started) helpers.emplace_back(work, started);
  } catch (const std::system_error&) {
  }
  work(0);
  for (size_t k = started; k < n; ++k) work(k);
  for (auto& t : helpers) t.join();
  return ok;
}

// Moves the ranges' values, in document order, into the arrays marked for them.
void fill_marked(Value& v, std::vector<Reader::NumberRange>& ranges, size_t& next) {
  if (v.type == Type::array) {
    if (v.integer) {
      v.integer = false;
      v.numbers = std::move(ranges[next++].values);
      return;
    }
    for (auto& e : v.items) fill_marked(e, ranges, next);
  } else if (v.type == Type::object) {
    for (auto& m : v.members) fill_marked(m.second, ranges, next);
  }
}

}  // namespace

ParseResult parse(std::string_view text) { return Reader(text).run(); }

ParseResult parse(std::string_view text, const ParseOptions& options) {
  if (!options.number_arrays) return parse(text);
  Reader reader(text, true);
  ParseResult quick = reader.run();
  if (!quick.ok || !read_ranges(text, reader.ranges(), std::max(options.threads, 1u))) return parse(text);
  size_t next = 0;
  fill_marked(quick.value, reader.ranges(), next);
  return quick;
}

}  // namespace qx::json
