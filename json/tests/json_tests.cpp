#include <gtest/gtest.h>

#include "json/json.h"

namespace qx::json {
namespace {

TEST(JsonSmoke, ParsesAndWrites) {
  auto r = parse(R"({"b": [1, 2.5], "a": "x"})");
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_EQ(write_pretty(r.value), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2.5\n  ]\n}");
}

}  // namespace
}  // namespace qx::json
