// What the window tests share about the harness's pages: query values for
// the page's address, and the "REPORT {json}" lines the pages print.
#pragma once

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/tests/test_support.h"
#include "json/json.h"

namespace qx::desktop::test {

// The text percent-encoded for a query value ("/" kept).
inline std::string query_value(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A member of a report, or null.
inline const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

// The next report of the page, until the deadline.
inline std::optional<json::Value> report(Process& p, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (auto line = p.read_line(deadline)) {
    if (line->rfind("REPORT ", 0) != 0) continue;
    auto parsed = json::parse(line->substr(7));
    if (parsed.ok) return parsed.value;
  }
  return std::nullopt;
}

}  // namespace qx::desktop::test
