// The entry of quorvex: with the first argument exactly "cli" it runs qx-cli
// from its own folder with the remaining arguments and the caller's streams
// and ends with the tool's status; otherwise it prepares the web view's
// environment and starts the user interface. Every branch ends the process.
#pragma once

#include <string>
#include <string_view>

namespace qx::desktop {

[[noreturn]] void desktop_main(int argc, char** argv);

// One line to the caller's console (the error stream here).
void print_console_line(std::string_view message);
// "启动 {tool path} 失败：{system error}".
std::string cli_start_error(std::string_view tool_path, std::string_view error);

}  // namespace qx::desktop
