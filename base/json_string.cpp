#include "base/json_string.h"

#include "base/utf8.h"

namespace qx {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text built in code may hold bytes that are not UTF-8; the file must
      // stay readable as UTF-8, so they become U+FFFD as they would on reading.
      size_t skip = 0;
      size_t len = utf8_sequence(s, i, skip);
      if (len) {
        out.append(s.data() + i, len);
        i += len;
      } else {
        out += kUtf8Replacement;
        i += skip;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace qx
