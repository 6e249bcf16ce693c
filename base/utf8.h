// UTF-8 decoding shared by every layer: the JSON reader and writer, the text
// helpers, path and tool-output text. Invalid bytes are replaced by U+FFFD, one
// per maximal ill-formed subpart, the way a browser's TextDecoder does, so a
// text read here and in the page decodes to the same characters. The judge
// core module compiles this file into itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx {

inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0 when
// it is ill-formed; then `skip` (at least 1) is the length of the maximal
// ill-formed subpart to replace with one U+FFFD.
inline size_t utf8_sequence(std::string_view s, size_t i, size_t& skip) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  skip = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    if (b0 == 0xED) hi = 0x9F;       // no UTF-16 surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      skip = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      skip = k;
      return 0;
    }
  }
  return need + 1;
}

// One character at s[i]: its code point and byte length, or kNotUtf8 with
// length 1 for a byte that starts no well-formed sequence.
inline constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;
struct Utf8Char {
  uint32_t cp;
  size_t len;
};
inline Utf8Char utf8_char_at(std::string_view s, size_t i) {
  size_t skip;
  size_t len = utf8_sequence(s, i, skip);
  if (len == 0) return {kNotUtf8, 1};
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  static constexpr uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t cp = byte(0) & kLeadBits[len];
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return {cp, len};
}

inline void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether the eight bytes from s[i] are all there and all ASCII: track files
// are mostly ASCII digits, so the loops over their text skip eight at a time.
inline bool ascii_word_at(std::string_view s, size_t i) {
  if (i + 8 > s.size()) return false;
  uint64_t word;
  std::memcpy(&word, s.data() + i, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

bool is_valid_utf8(std::string_view text);

// Bytes that should be UTF-8 (tool output, file names) as valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qx
