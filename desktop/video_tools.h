// The desktop's view of the video tools: where ffmpeg and ffprobe are (one
// lookup both to start a tool and to report it, so an untried bare name is
// never started), the tools folder, winget, the status the page shows, and
// installing both tools through winget.
//
// Installation copies only executables found below the folders of the
// configured package id in winget's package tree, so another package's
// ffmpeg is never taken. Each copy lands under a temporary name and is then
// renamed, so a failed copy never leaves a truncated tool that would later
// count as found.
//
// Everything runs on the caller's thread and waits for each child process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop_env.h"
#include "json/json.h"
#include "base/result.h"

namespace qx::desktop {

struct ToolsSetup {
  DesktopEnv env;
  // Whether winget may be looked for at all (never on Linux, where tests
  // turn it on to drive a stub).
  bool package_manager = false;
  std::string package_id;  // winget catalogue id of the FFmpeg build

  // This system's setting and the program's package id.
  static ToolsSetup of(const DesktopEnv& env);
};

// The page's ToolsStatus.
struct ToolsStatus {
  std::optional<std::string> ffmpeg;   // path, or the bare name found on the search path
  std::optional<std::string> ffprobe;
  bool ready = false;                  // both found
  std::string dir;                     // the tools folder, "" when it cannot be had
  bool winget = false;
};
// {"ffmpeg", "ffprobe", "ready", "dir", "winget"}.
json::Value tools_status_json(const ToolsStatus& status);

// The program folder's copy, then the data folder's "bin", then the bare name
// when starting it with "-version" exits with 0.
std::optional<std::string> find_tool(std::string_view name, const ToolsSetup& setup);
// The program folder when a file can be created there, else the data
// folder's "bin" (created).
Result<std::filesystem::path> tools_dir(const ToolsSetup& setup);
std::optional<std::string> find_winget(const ToolsSetup& setup);
ToolsStatus tools_status(const ToolsSetup& setup);

// The first file named `name` in the package folders of `package_id` below
// `packages` (the id itself, or the id followed by "_" and winget's source
// suffix, letter case ignored), searched as deep as the package tree's depth
// of 6 allows.
std::optional<std::filesystem::path> find_package_file(const std::filesystem::path& packages,
                                                       std::string_view package_id, std::string_view name);

// Installs both tools unless they are found already; the new status.
Result<ToolsStatus> install_tools(const ToolsSetup& setup);

}  // namespace qx::desktop
