/*
 * Feeds JSON text to `parse` and built values to `write_pretty` and `format_float`, and compares
 * the results with tables of expected bytes, numbers and error offsets. Most tests go both ways: a
 * row is read, written, and often read again, so the reader and the writer check each other.
 * Doubles are compared through `bits` where the sign of zero matters, and `parsed` is the shortcut
 * for text that has to be accepted. The last test reads the same texts with and without the number
 * array option and compares the two trees through `dump`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "json/json.h"

namespace qx::json {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares doubles by representation, because `==` calls -0.0 and 0.0 equal. `memcpy` is the
// well-defined way to get at the bytes; a pointer cast would break the aliasing rules.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
// After a failed parse the caller therefore goes on with the null value that came back.
Value parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok) << "input: " << text << "\nerror: " << r.error.message << " at "
                    << r.error.offset;
  return r.value;
}

// ---------------------------------------------------------------- float form

TEST(JsonFloatForm, Table) {
  // The rows sit on both sides of the two switches in `format_float`: plain decimals from 1e-5 up
  // to but not including 1e16, an exponent outside. For 9.999999999999998e15 there are 16 digits
  // and exponent 15, so all digits land before the point and ".0" follows.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2, "2.0"},
      {100, "100.0"},
      {0.55, "0.55"},
      {1e-5, "0.00001"},
      {0.00001, "0.00001"},
      {-0.00001, "-0.00001"},
      {9.99999e-6, "9.99999e-6"},
      {1.5e-6, "1.5e-6"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.2345e20, "1.2345e+20"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {-123456.789, "-123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},            // smallest subnormal
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {kInf, "null"},
      {-kInf, "null"},
      {kNaN, "null"},
  };
  // The value built by `from_float` has to take the same route through the writer, so both calls
  // share one expected text.
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.in), c.out) << "value " << c.in;
    EXPECT_EQ(write_pretty(Value::from_float(c.in)), c.out) << "value " << c.in;
  }
}

TEST(JsonFloatForm, ReadsBackToTheSameBits) {
  // Bit patterns from a fixed generator cover every exponent, subnormals included.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    // A linear congruential step; unsigned overflow wraps modulo 2^64, so the sequence is the same
    // on every run.
    state = state * 6364136223846793005u + 1442695040888963407u;
    double d;
    std::memcpy(&d, &state, sizeof d);
    // Infinities and NaN are written as "null", which does not read back as a number.
    if (!std::isfinite(d)) continue;
    std::string text = format_float(d);
    auto r = parse(text);
    ASSERT_TRUE(r.ok) << text;
    ASSERT_EQ(bits(r.value.number), bits(d)) << text;
    // The written form has a point or an exponent even for whole values, and that is what keeps a
    // float from coming back as an integer.
    ASSERT_FALSE(r.value.integer) << text;
  }
}

// ------------------------------------------------------------------- numbers

TEST(JsonNumbers, ReadTable) {
  // Long runs of zeros make the digits alone overflow or underflow while the exponent brings the
  // value back: 1 with 400 zeros and e-300 is 1e100, and a 1 in the 401st decimal place with e500
  // is 1e99. Range may only be judged once digits and exponent are combined.
  const std::string zeros(400, '0');
  // `integer` is expected only for text without fraction or exponent that fits int64_t;
  // 9223372036854775808 is one too large and becomes a float. For 9007199254740993, which is 2^53
  // + 1, `number` rounds to the neighbour ending in 992 while `whole` keeps the exact value.
  struct Case {
    std::string in;
    double number;
    bool integer;
    int64_t whole;
  } cases[] = {
      {"42", 42, true, 42},
      {"-7", -7, true, -7},
      {"0", 0, true, 0},
      {"9223372036854775807", 9223372036854775807.0, true, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, true, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, false, 0},
      {"9007199254740993", 9007199254740992.0, true, 9007199254740993},
      {"1.0", 1, false, 0},
      {"1e2", 100, false, 0},
      {"1E+2", 100, false, 0},
      {"-12.5e-1", -1.25, false, 0},
      {"0.1", 0.1, false, 0},
      {"1e400", kInf, false, 0},
      {"-1e400", -kInf, false, 0},
      {"1" + zeros, kInf, false, 0},
      {"1" + zeros + "e-300", 1e100, false, 0},
      {"1e-400", 0.0, false, 0},
      {"0." + zeros + "1", 0.0, false, 0},
      {"0." + zeros + "1e500", 1e99, false, 0},
      {"1e99999999999999999999999", kInf, false, 0},
      {"4.9e-324", 5e-324, false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error.message;
    EXPECT_TRUE(r.value.is_number()) << c.in;
    EXPECT_EQ(bits(r.value.number), bits(c.number)) << c.in << " read as " << r.value.number;
    EXPECT_EQ(r.value.integer, c.integer) << c.in;
    // For floats the 0 in the `whole` column is a filler and is not compared.
    if (c.integer) {
      EXPECT_EQ(r.value.whole, c.whole) << c.in;
    }
  }
}

TEST(JsonNumbers, UnderflowKeepsTheSign) {
  auto r = parse("-1e-400");
  ASSERT_TRUE(r.ok);
  // This comparison passes for either zero, so the sign needs its own check below.
  EXPECT_EQ(r.value.number, 0.0);
  EXPECT_TRUE(std::signbit(r.value.number));
  // "-0" too is a negative zero, and it must not turn into the integer 0.
  auto z = parse("-0");
  ASSERT_TRUE(z.ok);
  EXPECT_TRUE(std::signbit(z.value.number));
  EXPECT_FALSE(z.value.integer);
  // An int64_t has no negative zero, so reading "-0" as an integer would write "0" and lose the
  // sign.
  EXPECT_EQ(write_pretty(z.value), "-0.0");
}

TEST(JsonNumbers, WrittenForms) {
  // Shows what a read followed by a write does to a number. 12345678901234567890 does not fit
  // int64_t, so it is held as a double and comes out with 17 digits and an exponent; numbers too
  // large for a double become infinite and are written as null.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[1e400, -1e400, 1e-400]", "[\n  null,\n  null,\n  0.0\n]"},
      {"9007199254740993", "9007199254740993"},  // integers are not squeezed through a double
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"0.000001", "1e-6"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_pretty(parsed(c.in)), c.out) << c.in;
  // The same quantity has two written forms; the `integer` flag decides, not the value.
  EXPECT_EQ(write_pretty(Value::from_int(-7)), "-7");
  EXPECT_EQ(write_pretty(Value::from_float(-7)), "-7.0");
}

// ------------------------------------------------------------------- strings

TEST(JsonStrings, ReadEscapesAndUtf8) {
  // Invalid UTF-8 is replaced by U+FFFD, one per maximal ill-formed subpart.
  const std::string fffd = "\xEF\xBF\xBD";
  // A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200
  // = U+1F600. An unpaired half becomes one U+FFFD without swallowing the escape after it, so in
  // D800 D800 DC00 the first is replaced and the other two still pair up. For raw bytes, ED A0 80
  // gives three replacements because A0 is not allowed after ED, which leaves each byte to fail
  // alone.
  struct Case {
    std::string in;  // without the quotes
    std::string out;
  } cases[] = {
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u00E9)", "A\xC3\xA9\xC3\xA9"},
      {R"(\u4e2d)", "\xE4\xB8\xAD"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
      {R"(\uD800)", fffd},
      {R"(\uDC00x)", fffd + "x"},
      {R"(\uD800\u0041)", fffd + "A"},
      {R"(\uD800\uD800\uDC00)", fffd + "\xF0\x90\x80\x80"},
      {R"(\uD800\n)", fffd + "\n"},
      {R"(a\u0000b)", std::string("a\0b", 3)},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\x7F", "\x7F"},
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC3", fffd},
      {"\xE4\xB8", fffd},  // truncated sequence: one replacement
      {"\xC0\xAF", fffd + fffd},  // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    Value v = parsed("\"" + c.in + "\"");
    EXPECT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(v.text, c.out) << c.in;
  }
}

TEST(JsonStrings, WriteEscapes) {
  // Only the quote, the backslash and control characters below 0x20 are escaped; the slash, 0x7F
  // and well-formed UTF-8 go out as they are. The NUL row needs an explicit length, since a plain
  // literal would give an empty string.
  struct Case {
    std::string in;
    std::string out;  // without the quotes
  } cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"/", "/"},
      {"\n\r\t\b\f", R"(\n\r\t\b\f)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01\x1F", R"(\u0001\u001f)"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string written = write_pretty(Value::from_string(c.in));
    EXPECT_EQ(written, "\"" + c.out + "\"");
    auto back = parse(written);
    ASSERT_TRUE(back.ok) << written;
    // The 0xFF byte is written as U+FFFD, so this row alone cannot give its input back.
    if (c.in != "\xFF") {
      EXPECT_EQ(back.value.text, c.in) << written;
    }
  }
}

// ------------------------------------------------------------ objects, layout

TEST(JsonWriter, LayoutAndKeyOrder) {
  Value v = parsed(
      "{\"b\": [1, [], {}, [true, null]], \"a\": {\"y\": \"s\", \"x\": false},"
      " \"\xE4\xB8\xAD\": 1, \"\xC3\xA9\": 2, \"Z\": 3, \"ab\": 4, \"\": 5, \"B\": 6}");
  // Keys come out in byte order: the empty key first, capitals before small letters, "a" before
  // its extension "ab", then the non-ASCII keys by lead byte, C3 before E4. Empty containers stay
  // on one line at any depth.
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"\": 5,\n"
            "  \"B\": 6,\n"
            "  \"Z\": 3,\n"
            "  \"a\": {\n"
            "    \"x\": false,\n"
            "    \"y\": \"s\"\n"
            "  },\n"
            "  \"ab\": 4,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"\xC3\xA9\": 2,\n"
            "  \"\xE4\xB8\xAD\": 1\n"
            "}");
  // The value written keeps its own member order.
  EXPECT_EQ(v.members.front().first, "b");
}

TEST(JsonWriter, ScalarsAtTopLevel) {
  // White space around the value is dropped, and the output has no trailing newline.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  true ", "true"}, {"null", "null"}, {"\"s\"", "\"s\""}, {"[]", "[]"}, {"{ }", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_pretty(parsed(c.in)), c.out) << c.in;
}

TEST(JsonWriter, RoundTripIsStable) {
  const char* doc = R"({
    "name": "Track \u4e2d \"1\"", "version": 13, "savedAt": 1765780212000.0,
    "roi": {"x": 0.1, "y": 0.25, "w": 0.5, "h": 0.5},
    "gray": [-0.0, 0.3333333333333333, 1e-7, 123456789012, 2.5e300, -8],
    "flags": [true, false, null], "nested": {"empty": {}, "list": [[], [{}]]}
  })";
  std::string once = write_pretty(parsed(doc));
  Value again = parsed(once);
  // The first output may differ from the document in key order, spacing and number form, but
  // writing it again must change nothing.
  EXPECT_EQ(write_pretty(again), once);
  EXPECT_EQ(again.find("name")->text, "Track \xE4\xB8\xAD \"1\"");
  EXPECT_EQ(again.find("version")->whole, 13);
  EXPECT_TRUE(again.find("version")->integer);
  EXPECT_FALSE(again.find("savedAt")->integer);
  // The ".0" has to survive, or the value would turn from float to integer on the next read.
  EXPECT_NE(once.find("\"savedAt\": 1765780212000.0"), std::string::npos);
  EXPECT_NE(once.find("2.5e+300"), std::string::npos);
}

TEST(JsonObjects, RepeatedKeys) {
  Value v = parsed(R"({"a": 1, "b": 0, "a": 2})");
  ASSERT_EQ(v.members.size(), 3u);  // every member is kept
  // The last of the repeated members wins, both in `find` and in the written text.
  EXPECT_EQ(v.find("a")->whole, 2);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_TRUE(v.has_duplicate_keys());
  EXPECT_EQ(write_pretty(v), "{\n  \"a\": 2,\n  \"b\": 0\n}");

  // Duplicates are looked for at every depth, through arrays and objects, but only among the
  // members of one object. Keys have to match exactly: case and a trailing blank make them
  // different.
  struct Case {
    const char* in;
    bool duplicate;
  } cases[] = {
      {R"({"a": {"b": 1}, "c": {"b": 2}})", false},
      {R"({"x": [1, {"k": 1, "j": 0, "k": 2}]})", true},
      {R"([[{"a": {"b": {"c": 1, "c": 1}}}]])", true},
      {R"({"a": 1, "A": 1, "a ": 1})", false},
      {R"([{"a": 1}, {"a": 1}])", false},
      {"7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in).has_duplicate_keys(), c.duplicate) << c.in;
}

TEST(JsonObjects, BuildHelpers) {
  Value v = Value::object();
  v.members.emplace_back("a", Value::from_int(1));
  v.members.emplace_back("b", Value::from_bool(true));
  v.members.emplace_back("a", Value::from_int(2));
  // Setting a key that occurs twice leaves a single member with the new value, so three members
  // become two.
  Value& set = v.set("a", Value::from_string("x"));
  EXPECT_EQ(set.text, "x");
  ASSERT_EQ(v.members.size(), 2u);
  EXPECT_FALSE(v.has_duplicate_keys());
  EXPECT_EQ(v.find("a")->text, "x");
  // `set` returns a reference to the stored value, so the push lands in the array inside `v` and
  // not in a copy.
  v.set("c", Value::array()).push(Value::from_float(0.5));
  EXPECT_EQ(write_pretty(v),
            "{\n  \"a\": \"x\",\n  \"b\": true,\n  \"c\": [\n    0.5\n  ]\n}");
  EXPECT_EQ(Value::null_value().find("a"), nullptr);  // not an object
}

// -------------------------------------------------------------------- errors

TEST(JsonErrors, Table) {
  // Offsets count bytes from 0. A malformed literal or a leading zero is reported at its first
  // character, a bad escape at its backslash, and a missing digit at the place where it was
  // expected: "1e+" gives 3, the end of the text.
  struct Case {
    std::string in;
    size_t offset;
  } cases[] = {
      {"", 0},
      {"   ", 3},
      {"[1] x", 4},
      {"{} {}", 3},
      {"1 2", 2},
      {"[1]]", 3},
      {"\"abc", 0},  // unterminated: points at the opening quote
      {"\"ab\\", 0},
      {"\"\\x\"", 1},
      {"\"\\u12G4\"", 1},
      {"\"\\u12\"", 1},
      {"\"\\U0041\"", 1},
      {"\"a\tb\"", 2},
      {"\"\x01\"", 1},
      {"\"a\nb\"", 2},
      {"01", 0},
      {"-01", 0},
      {"-", 0},
      {"-a", 0},
      {"+1", 0},
      {".5", 0},
      {"1.", 2},
      {"1.e5", 2},
      {"1e", 2},
      {"1e+", 3},
      {"0x10", 1},
      {"NaN", 0},
      {"-Infinity", 0},
      {"tru", 0},
      {"nul", 0},
      {"True", 0},
      {"'a'", 0},
      {"[", 1},
      {"[1,]", 3},
      {"[1 2]", 3},
      {"[,1]", 1},
      {"{\"a\" 1}", 5},
      {"{\"a\":1,}", 7},
      {"{1:2}", 1},
      {"{\"a\":}", 5},
      {"{\"a\":1", 6},
      {"\v1", 0},
      {"\xEF\xBB\xBF", 3},                 // a mark and nothing else
      {"\xEF\xBB\xBF[1,]", 6},             // offsets count the mark
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "1", 3},  // only one mark is skipped
      {" \xEF\xBB\xBF" "1", 1},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    EXPECT_FALSE(r.ok) << "accepted: " << c.in;
    EXPECT_EQ(r.error.offset, c.offset) << c.in << ": " << r.error.message;
    EXPECT_FALSE(r.error.message.empty()) << c.in;
    // A failed parse hands back null, not the part of the tree read so far.
    EXPECT_TRUE(r.value.is_null()) << c.in;
  }
}

TEST(JsonErrors, NestingIsBounded) {
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto r = parse(ok);
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_EQ(parse(write_pretty(r.value)).ok, true);

  // The error points at the first bracket beyond the limit, which has index kMaxDepth.
  std::string one_more = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  auto deep = parse(one_more);
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.error.offset, kMaxDepth);

  // None of these brackets is closed, so the message shows that the depth limit stopped the parse
  // before the end of the text was reached.
  auto bomb = parse(std::string(100000, '['));
  EXPECT_FALSE(bomb.ok);
  EXPECT_NE(bomb.error.message.find("nesting"), std::string::npos);

  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects).ok);
}

TEST(JsonReader, ByteOrderMarkAndWhiteSpace) {
  Value v = parsed("\xEF\xBB\xBF {\"a\": 1}\r\n\t ");
  // Has to be an ASSERT, as the next line dereferences the result of `find`, which is null for
  // anything but an object.
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("a")->whole, 1);
}

// ------------------------------------------------------------ number arrays

// The tree as text for comparing the two roads: every number by its bits, the
// compact arrays spelled out as the ordinary road keeps them.
std::string dump(const Value& v) {
  switch (v.type) {
    case Type::null: return "n";
    case Type::boolean: return v.boolean ? "t" : "f";
    case Type::number: return "#" + std::to_string(bits(v.number));
    case Type::string: return json::quoted(v.text);
    case Type::array: {
      std::string out = "[";
      for (const auto& e : v.items) out += dump(e) + ",";
      for (double d : v.numbers) out += "#" + std::to_string(bits(d)) + ",";
      return out + "]";
    }
    case Type::object: {
      std::string out = "{";
      for (const auto& [k, e] : v.members) out += json::quoted(k) + ":" + dump(e) + ",";
      return out + "}";
    }
  }
  return "?";
}

TEST(JsonNumberArrays, SameValuesAndErrorsAsTheOrdinaryRoad) {
  // Large enough to be read on several threads.
  std::string grids = "{\"g\": [";
  for (int i = 0; i < 4000; ++i) {
    grids += i ? ",\n  {\"gray\": [" : "{\"gray\": [";
    // Gives values from -4 to about 4.12 with six decimals; 4000 grids of 576 make over two
    // million numbers.
    for (int k = 0; k < 576; ++k) grids += (k ? ", " : "") + std::to_string((k * 37 + i) % 1000 / 123.0 - 4);
    grids += "]}";
  }
  // Kept apart so that the rows below can put a faulty or mixed grid after the good ones and
  // expect the error at its offset in the whole text.
  std::string grids_end = "]}";
  // Besides plain lists, the rows mix numbers with other values, put a bracket inside a string,
  // break the number syntax and nest to just below, at and just above kMaxDepth.
  const std::string cases[] = {
      "[1, 2.5, -0.0, 0, -12, 1e400, -1e-400, 5e-324, 1E+2]",
      "[ 1 ,\n\t2 ]",
      "{\"a\": [1, 2], \"b\": [[3, 4], [5]], \"c\": [], \"d\": [1, \"x\"], \"e\": [1, [2]], \"f\": [1, \"]\"]}",
      "[1, true]", "[1, null, 2]", "[-1, {\"a\": 2}]", "[[[[1]]]]",
      "[1,]", "[1 2]", "[01]", "[1.]", "[-]", "[1e]", "[1, 2", "[1, 2]]", "[1, 2] x", "{\"a\": [1, 2}",
      "[1, +2]", "[1, .5]", "[1, NaN]", "[0x10]",
      std::string(kMaxDepth - 1, '[') + "1" + std::string(kMaxDepth - 1, ']'),
      std::string(kMaxDepth, '[') + "1" + std::string(kMaxDepth, ']'),
      std::string(kMaxDepth + 1, '[') + "1" + std::string(kMaxDepth + 1, ']'),
      grids + grids_end,
      grids + ", {\"gray\": [1, 2,]}" + grids_end,
      grids + ", {\"gray\": [1, \"2\"]}" + grids_end,
      grids + grids_end + "x",
  };
  ParseOptions options;
  options.number_arrays = true;
  options.threads = 4;
  for (const auto& text : cases) {
    // The grid texts run to megabytes, so a failure shows only the start.
    const std::string shown = text.substr(0, 60);
    auto plain = parse(text);
    auto quick = parse(text, options);
    EXPECT_EQ(quick.ok, plain.ok) << shown;
    EXPECT_EQ(quick.error.message, plain.error.message) << shown;
    EXPECT_EQ(quick.error.offset, plain.error.offset) << shown;
    EXPECT_EQ(dump(quick.value), dump(plain.value)) << shown;
  }
  // The grids are kept as number lists.
  auto quick = parse(grids + grids_end, options);
  ASSERT_TRUE(quick.ok);
  const Value& gray = *quick.value.find("g")->items.at(3999).find("gray");
  EXPECT_TRUE(gray.items.empty());
  EXPECT_EQ(gray.numbers.size(), 576u);
  // Without the option the numbers stay ordinary items.
  EXPECT_TRUE(parse(grids + grids_end).value.find("g")->items.at(0).find("gray")->numbers.empty());
  // Written as the ordinary tree of the same floats is.
  const std::string floats = "{\"a\": [1.5, -2.25, 1e400], \"b\": [[0.5]]}";
  EXPECT_EQ(write_pretty(parse(floats, options).value), write_pretty(parse(floats).value));
}

}  // namespace
}  // namespace qx::json
