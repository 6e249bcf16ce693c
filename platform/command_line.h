// Windows command lines: one string per process, which the child splits back
// into arguments. Building and splitting are plain text work, so both live
// here for every system and are tested everywhere; only the Windows forms of
// the process and entry services use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

// One argument as the runtime's splitter reads it back unchanged: bare when it
// is non-empty and holds no blank or quote, else in quotes, with backslashes
// doubled before a quote and at the end, and every inner quote written \".
// Never writes "" inside quotes: splitters disagree on what that means.
std::string quote_argument(std::string_view arg);

// The program (in plain quotes: a program name is read without escapes)
// followed by every argument, each quoted by quote_argument.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);

// Splits a whole command line, program name first: the program name runs to
// the next blank, or from a quote to the next quote; every later argument
// follows the runtime's rules (blanks outside quotes separate, quotes group,
// 2n backslashes before a quote give n and the quote groups, 2n+1 give n and a
// literal quote, other backslashes are literal, "" inside quotes is a literal
// quote).
std::vector<std::string> split_command_line(std::string_view line);

}  // namespace qx::platform
