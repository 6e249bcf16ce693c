// Handing things over to the system: a web address to the default browser,
// the logs folder to the file manager, a terminal running qx-cli in the
// program's folder. Each starts a program from an argument list (no shell
// parses what the page sent), returns once it started, never waits for it and
// leaves no zombie behind.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/bodies/data_store.h"
#include "desktop/desktop_env.h"

namespace qx::desktop {

// Only addresses beginning with "http://" or "https://" (case-sensitive, after
// trimming) are opened.
Result<Done> qx_open_url(const DesktopEnv& env, std::string_view url);
// Creates the logs folder when needed; answers its path text.
Result<std::string> qx_open_logs_dir(const DesktopEnv& env);
// Answers the program folder's path text.
Result<std::string> qx_open_cli_terminal(const DesktopEnv& env);

// The program folder joined with qx-cli's file name; what the terminal opener
// and the cli pass-through start.
std::filesystem::path cli_tool_path(const std::filesystem::path& program_dir);

}  // namespace qx::desktop
