// Whole numbers as decimal text, for the core's messages and JSON texts.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace qx {

inline void append_decimal(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace qx
