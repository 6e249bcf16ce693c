/*
 * Checks how command-line arguments are split into options and positionals and how the values are
 * read back. The table test compares the entries parse_args stores under a lower-case name, where
 * nullopt marks an option given without a value. The second test parses one argument list and
 * queries the resulting map through the accessors.
 */
#include <gtest/gtest.h>

#include "cli/options.h"

namespace qx {
namespace {

using Entries = std::vector<std::optional<std::string>>;

TEST(ParseArgs, OptionFormsGiveTheSameEntries) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    Entries entries;
    std::vector<std::string> positionals;
  };
  const Case cases[] = {
      {{"show", "--Gate=2"}, "gate", {"2"}, {"show"}},
      {{"show", "--gate", "2"}, "gate", {"2"}, {"show"}},
      {{"show", "--gate="}, "gate", {""}, {"show"}},
      {{"--gate=a=b"}, "gate", {"a=b"}, {}},
      // A flag takes no value: 2 stays a positional.
      {{"--json", "--gate", "2"}, "json", {std::nullopt}, {}},
      {{"--JSON", "x"}, "json", {std::nullopt}, {"x"}},
      // The next argument begins with "--": no value.
      {{"--gap", "--at", "1"}, "gap", {std::nullopt}, {}},
      // "apply" is no flag, so it eats the track name.
      {{"retag", "--apply", "室内6门"}, "apply", {"室内6门"}, {"retag"}},
      {{"--from", "-5"}, "from", {"-5"}, {}},
      {{"-v", "--at", "1", "--at", "2"}, "at", {"1", "2"}, {"-v"}},
      {{"--dry-run"}, "dry-run", {std::nullopt}, {}},
      {{"--last"}, "last", {std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    ParsedArgs p = parse_args(c.args);
    std::string where = c.args.empty() ? "" : c.args[0] + " …";
    // Stops here when the name is missing, because at() below would throw.
    ASSERT_TRUE(p.options.count(c.name)) << where;
    EXPECT_EQ(p.options.at(c.name), c.entries) << where;
    EXPECT_EQ(p.positionals, c.positionals) << where;
  }
}

TEST(OptionAccessors, LastValueNumbersAndAllValues) {
  // The first --gate is followed by another option and has no value, while "--gate=" has an empty
  // one; --flag comes last and stays bare.
  OptionMap o = parse_args({"--at", "1", "--at", "2", "--gate", "--gate=", "--n", " 4.5 ", "--bad", "1x",
                            "--inf", "inf", "--plus", "+3", "--flag"})
                    .options;
  EXPECT_EQ(option_values(o, "at"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(option_value(o, "at"), "2");
  // A bare entry is skipped: the last entry with a value wins.
  EXPECT_EQ(option_value(o, "gate"), "");
  EXPECT_TRUE(has_flag(o, "flag"));
  EXPECT_FALSE(option_value(o, "flag").has_value());
  EXPECT_FALSE(has_flag(o, "missing"));
  // The whole text must be a finite number. Surrounding spaces are ignored, so " 4.5 " gives 4.5,
  // while "1x" and "inf" give nothing.
  EXPECT_EQ(option_number(o, "n"), 4.5);
  EXPECT_EQ(option_number(o, "plus"), 3.0);
  EXPECT_FALSE(option_number(o, "bad").has_value());
  EXPECT_FALSE(option_number(o, "inf").has_value());
  EXPECT_FALSE(option_number(o, "flag").has_value());
}

}  // namespace
}  // namespace qx
