// The qx-cli front door: the help and version switches, the twelve command
// words and the one place that turns a command's outcome into output on the
// error stream and an exit status (0, 1, or 2 for usage failures).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

inline constexpr std::string_view kCliVersion = "0.11.25";
inline constexpr std::string_view kCommandWords[] = {"list",     "show",  "marks",  "params", "cache", "set",
                                                     "unsample", "retag", "sample", "test",   "run",   "tools"};

// "qx-cli 0.11.25（随 Quorvex 发布）", without a line break.
std::string version_line();
// The help block; every line ends with a line break.
std::string help_text();

// Runs one command line (the arguments after the program name) and returns
// the exit status.
int dispatch(const std::vector<std::string>& args);

}  // namespace qx
