// The desktop's side of the video tools: the page's ToolsStatus form and the
// desktop's own wording of installation. Finding, the tools folder, winget
// and installing are the video host's (host/tool_location.h).
#pragma once

#include <filesystem>

#include "desktop/desktop_env.h"
#include "host/tool_location.h"
#include "json/json.h"
#include "base/result.h"

namespace qx::desktop {

// {"ffmpeg", "ffprobe", "ready", "dir", "winget"}; "dir" is "" when the
// tools folder cannot be had.
json::Value tools_status_json(const host::ToolsStatus& status);

// The tools folder, or why it cannot be had.
Result<std::filesystem::path> tools_folder(const DesktopEnv& env);

// Installs both tools unless they are found already; the new status.
Result<host::ToolsStatus> install_tools(const DesktopEnv& env);

}  // namespace qx::desktop
