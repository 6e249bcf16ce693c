// libFuzzer target: whatever parses must write, and what is written must parse
// back to the same tree (as the writer normalises it: keys sorted, the last of
// a repeated key kept, non-finite numbers as null) and write the same text again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

using qx::json::Type;
using qx::json::Value;

namespace {

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The members the writer emits: sorted by key bytes, the last of each key.
std::vector<const std::pair<std::string, Value>*> written_members(const Value& v) {
  std::vector<const std::pair<std::string, Value>*> out;
  for (const auto& m : v.members) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  std::vector<const std::pair<std::string, Value>*> last;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    last.push_back(out[i]);
  }
  return last;
}

// a: the tree first read; b: the tree read back from its written text.
void check_same(const Value& a, const Value& b) {
  if (a.type == Type::number) {
    if (a.integer) {
      FUZZ_CHECK(b.type == Type::number && b.integer && b.whole == a.whole);
    } else if (!std::isfinite(a.number)) {
      FUZZ_CHECK(b.type == Type::null);
    } else {
      FUZZ_CHECK(b.type == Type::number && !b.integer);
      FUZZ_CHECK(bits(b.number) == bits(a.number));
    }
    return;
  }
  FUZZ_CHECK(a.type == b.type);
  switch (a.type) {
    case Type::boolean:
      FUZZ_CHECK(a.boolean == b.boolean);
      break;
    case Type::string:
      FUZZ_CHECK(a.text == b.text);
      break;
    case Type::array:
      FUZZ_CHECK(a.items.size() == b.items.size());
      for (size_t i = 0; i < a.items.size(); ++i) check_same(a.items[i], b.items[i]);
      break;
    case Type::object: {
      auto expected = written_members(a);
      FUZZ_CHECK(expected.size() == b.members.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(expected[i]->first == b.members[i].first);
        FUZZ_CHECK(a.find(expected[i]->first) == &expected[i]->second);
        check_same(expected[i]->second, b.members[i].second);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The float form alone, on the first eight bytes taken as a double.
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, sizeof d);
    std::string f = qx::json::format_float(d);
    auto back = qx::json::parse(f);
    FUZZ_CHECK(back.ok);
    if (std::isfinite(d)) {
      FUZZ_CHECK(back.value.type == Type::number && bits(back.value.number) == bits(d));
    } else {
      FUZZ_CHECK(back.value.type == Type::null);
    }
  }

  auto first = qx::json::parse(text);
  if (!first.ok) {
    FUZZ_CHECK(first.error.offset <= size);
    FUZZ_CHECK(!first.error.message.empty());
    return 0;
  }
  (void)first.value.has_duplicate_keys();
  std::string written = qx::json::write_pretty(first.value);
  auto second = qx::json::parse(written);
  FUZZ_CHECK(second.ok);
  FUZZ_CHECK(!second.value.has_duplicate_keys());
  check_same(first.value, second.value);
  FUZZ_CHECK(qx::json::write_pretty(second.value) == written);
  return 0;
}
