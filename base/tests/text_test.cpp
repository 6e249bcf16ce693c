/*
 * Checks the text, UTF-8 and JSON string helpers by comparing their results with fixed
 * expectations. Tests with many inputs walk a table or a loop and use EXPECT, so one bad row does
 * not stop the rows after it. The lower-case mapping is also swept over every code point except
 * the surrogates against a fixture file, with append_utf8 building both the input and the expected
 * text.
 */
#include "base/json_string.h"
#include "base/text.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qx {
namespace {

// The encoder is base's own; the expected texts come from the independent
// mapping file.
std::string utf8(uint32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

TEST(UnicodeLower, Examples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"İstanbul", "i\xCC\x87stanbul"},  // the one mapping to two characters
      {"ΑΣ", "ας"},                       // final sigma
      {"ΣΑ", "σα"},
      {"Σ", "σ"},                         // no cased letter before: not final
      {"ΑΣ.", "ας."},                     // '.' is looked through
      {"ΑΣ.Α", "ασ.α"},
      {"Α.Σ", "α.ς"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"ПРИВЕТ Мир", "привет мир"},
      {"ＡＢＣ", "ａｂｃ"},
      {"ĀĒĪ", "āēī"},
      {"Ǆǅ", "ǆǆ"},
      {"\u212A", "k"},  // Kelvin sign
      {"ẞ", "ß"},
      {"\U00010400", "\U00010428"},  // Deseret, beyond the BMP
      {"门A", "门a"},
      {"Ⅻ", "ⅻ"},
      {"Ⓐ", "ⓐ"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(UnicodeLower, InvalidBytesPassThrough) {
  // The literals are split because a hex escape takes in every hex digit that follows: without the
  // split, \xFFB would be one escape instead of a byte and a letter.
  EXPECT_EQ(unicode_lower("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
  EXPECT_EQ(unicode_lower("\xED\xA0\x80Z"), "\xED\xA0\x80z");  // encoded surrogate
}

// Every code point against the generated vector, each on its own, so the
// table lookup (runs, strides, binary search) is checked everywhere.
TEST(UnicodeLower, MatchesTheGeneratedVectorForEveryCodePoint) {
  std::ifstream in(QX_BASE_FIXTURES "/lower_map.txt");
  ASSERT_TRUE(in) << "missing lower_map.txt";
  std::map<uint32_t, std::string> expected;
  std::string line;
  while (std::getline(in, line)) {
    // The first field is the code point and the others are its lower-case form, joined in order,
    // since one character can map to two, as İ does.
    std::istringstream ls(line);
    std::string hex;
    ls >> hex;
    uint32_t cp = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    std::string lower;
    while (ls >> hex) lower += utf8(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    expected[cp] = lower;
  }
  // A code point absent from the map is expected to lower to itself, so a cut fixture would look
  // like wrong mappings. The count stops the test first and points at the fixture.
  ASSERT_EQ(expected.size(), 1433u);
  size_t mismatches = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    // append_utf8 would turn a surrogate into three bytes that are not valid UTF-8, so there is no
    // character to check.
    if (cp >= 0xD800 && cp < 0xE000) continue;
    auto it = expected.find(cp);
    std::string want = it == expected.end() ? utf8(cp) : it->second;
    if (cp == 0x03A3) want = utf8(0x03C3);  // alone, sigma is not final
    // The counter steps only after a wrong result, so all mismatches are counted but just the
    // first five are listed, which keeps a broken table from flooding the log.
    if (unicode_lower(utf8(cp)) != want && ++mismatches <= 5) ADD_FAILURE() << std::hex << "U+" << cp;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("MP4.WebM-Ä-İ"), "mp4.webm-Ä-İ");
  struct Case {
    std::string_view a, b;
    bool equal, starts, ends;
  };
  // Here a is the text and b the prefix or suffix. In the row with ab and abc the prefix is longer
  // than the text, which must give false, while two empty strings match in all three ways.
  const Case cases[] = {
      {"Gyan.FFmpeg", "gyan.ffmpeg", true, true, true},
      {"HTTPS://x", "https://", false, true, false},
      {"clip.MP4", ".mp4", false, false, true},
      {"ÄB", "äb", false, false, false},
      {"ab", "abc", false, false, false},
      {"", "", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iends_with(c.a, c.b), c.ends) << c.a << " / " << c.b;
  }
}

TEST(TrimWhiteSpace, UnicodeSpacesAtBothEnds) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\u3000室内\u00A0"), "室内");
  EXPECT_EQ(trim_white_space("\u2003x\u2028"), "x");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  // An invalid byte is kept as content, yet the space after it is still stripped.
  EXPECT_EQ(trim_white_space("x\xFF "), "x\xFF");
}

TEST(DisplayWidth, WideFromU2E81) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("穿门阈值"), 8u);
  // U+2E80 takes one column and U+2E81 two, 3 in all, which fixes the border between narrow and
  // wide.
  EXPECT_EQ(display_width("\u2E80\u2E81"), 3u);
  EXPECT_EQ(pad_to_width("门", 4), "门  ");
  EXPECT_EQ(pad_to_width("abcdef", 4), "abcdef");
}

TEST(NumberText, ReportAndShortestForms) {
  struct Case {
    double x;
    const char* report;
    const char* shortest;
  } cases[] = {
      {3, "3", "3"},
      {-2, "-2", "-2"},
      {2.5, "2.5", "2.5"},
      {0.125, "0.125", "0.125"},
      {0.1234, "0.123", "0.1234"},
      {0.98, "0.98", "0.98"},
      {-500, "-500", "-500"},
      {1e15, "1000000000000000", "1000000000000000"},
      {1e-7, "0", "0.0000001"},
      {NAN, "NaN", "NaN"},
      {INFINITY, "NaN", "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.x), c.report) << c.x;
    EXPECT_EQ(shortest_decimal(c.x), c.shortest) << c.x;
  }
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("门 gate 𐐀"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE9\x97"));      // cut short
  // Long ASCII runs with a bad or a split character at every offset.
  for (size_t at = 0; at < 20; ++at) {
    // ascii_word_at tests eight bytes at once, so offsets 0 to 19 put the character at each place
    // inside such a word and across its edges. In the second check a digit stands where the third
    // byte belongs; in the third the text ends right after the lead byte.
    std::string text(24, '7');
    EXPECT_TRUE(is_valid_utf8(text.substr(0, at) + "门" + text.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(text.substr(0, at) + "\xE9\x97" + text.substr(at))) << at;
    EXPECT_FALSE(is_valid_utf8(text.substr(0, at) + "\xE9")) << at;
  }
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  // The input is a std::string so that it can hold a NUL. In the row with \xE9 the letter b cannot
  // continue the sequence, so that one byte becomes U+FFFD and b survives.
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"门\"1\"\n", R"("门\"1\"\n")"},
      {"a\\b\rc\td", R"("a\\b\rc\td")"},
      {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
      {"\x7f/é", "\"\x7f/é\""},
      {"\b\f", R"("\b\f")"},
      {"a\xE9" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace qx
