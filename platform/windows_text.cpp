/*
 * Converts between the UTF-16 of the Windows API and UTF-8, and wraps error codes with readable
 * text. Malformed input never makes a conversion fail; it turns into U+FFFD. win_error passes the
 * system's message through utf8_from_wide.
 */
#include "platform/windows_text.h"

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace qx::platform {

std::string utf8_from_wide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    unsigned c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::wstring wide_from_utf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t skip = 1;
    unsigned c = 0xFFFD;
    if (utf8_sequence(utf8, i, skip) > 0) {
      Utf8Char ch = utf8_char_at(utf8, i);
      c = ch.cp;
      skip = ch.len;
    }
    i += skip;
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

SysError win_error(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // supplied.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text) {
    message = utf8_from_wide(std::wstring_view(text, n));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
      message.pop_back();
  }
  if (text) ::LocalFree(text);
  // Also covers a message trimmed down to nothing.
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return SysError{static_cast<int>(code), message};
}

// The runtime's own calls (open, read, write) report errno.
SysError sys_error(int code) { return SysError{code, std::strerror(code)}; }

}  // namespace qx::platform
