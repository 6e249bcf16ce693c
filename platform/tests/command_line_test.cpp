/*
 * Checks command-line splitting and quoting against each other. Fixed lines pin down the splitter
 * first; the round trip then relies on it to show that built lines give back the same arguments,
 * and the last test fixes the exact quoted text.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

using Args = std::vector<std::string>;

// Backslashes count only before a quote. In a\\\"b the first two make one backslash and the third
// escapes the quote, giving a\"b; in a\\"b c" the pair makes one backslash and the quote opens a
// quoted part.
TEST(CommandLine, SplitsByTheRuntimeRules) {
  struct Case {
    const char* line;
    Args expected;  // program name first
  } cases[] = {
      {R"(qx-cli)", {"qx-cli"}},
      {R"("C:\Program Files\q\qx-cli.exe" list)", {R"(C:\Program Files\q\qx-cli.exe)", "list"}},
      {R"(C:\q\qx-cli.exe   a	b )", {R"(C:\q\qx-cli.exe)", "a", "b"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p a\\b \\)", {"p", R"(a\\b)", R"(\\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},  // "" inside quotes: a quote, still quoted
      {R"(p "unclosed arg)", {"p", "unclosed arg"}},
      {R"(p --track="赛道 一")", {"p", "--track=赛道 一"}},
      {R"(p\x "y)", {R"(p\x)", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
  const Args args = {"plain", "", "two words", "tab\there", R"(C:\dir\)", R"(C:\dir with space\)",
                     R"(say "hi")", R"(\")", R"(a\\"b)", "\\", "\"", "\"\"", "中文 路径", "x=1"};
  const std::string line = build_command_line(R"(C:\tools dir\ffmpeg.exe)", args);
  Args expected = {R"(C:\tools dir\ffmpeg.exe)"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_command_line(line), expected) << line;
}

TEST(CommandLine, SimpleArgumentsStayBare) {
  EXPECT_EQ(quote_argument("-v"), "-v");
  EXPECT_EQ(quote_argument(R"(C:\a\b.mp4)"), R"(C:\a\b.mp4)");
  EXPECT_EQ(quote_argument(""), R"("")");
  // The last backslash is doubled, or it would escape the closing quote.
  EXPECT_EQ(quote_argument("a b\\"), R"("a b\\")");
  EXPECT_EQ(quote_argument(R"(a"b)"), R"("a\"b")");
  EXPECT_EQ(quote_argument(R"("")"), R"("\"\"")");  // never "" inside quotes
}

}  // namespace
}  // namespace qx::platform
