/*
 * Validates or repairs whole texts by walking them with utf8_sequence, so both functions agree on
 * what is well-formed.
 */
#include "base/utf8.h"

namespace qx {

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (ascii_word_at(text, i)) {
      i += 8;
      continue;
    }
    size_t skip;
    size_t len = utf8_sequence(text, i, skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    size_t n = utf8_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += kUtf8Replacement;
      // bad covers the whole ill-formed part, so a cut-off E9 97 becomes one replacement
      // character, not two.
      i += bad;
    }
  }
  return out;
}

}  // namespace qx
