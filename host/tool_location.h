// Where ffmpeg and ffprobe come from, the tools status that `qx-cli tools`
// shows, and installing both tools through winget.
//
// Every start of a video tool goes through tool_program: a copy beside the
// program first, then one in the data folder's "bin", then the bare name for
// the search path. All of it runs on the caller's thread, each child process
// waited for before the next step.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/host_env.h"

namespace qx::host {

struct ToolsStatus {
  std::filesystem::path dir;           // the tools folder, where tools are installed
  std::optional<std::string> ffmpeg;   // where each tool was found (locate_tool)
  std::optional<std::string> ffprobe;
  bool ready = false;                  // both found
  bool winget = false;                 // the package manager is available
};

// The executable file of a tool ("ffmpeg"; "ffmpeg.exe" on Windows).
std::string exe_file_name(std::string_view name);
// The folder of the running program; nullopt when unknown.
std::optional<std::filesystem::path> exe_dir(const HostEnv& env = HostEnv::process());

// The program to start for a tool: a found file as text, or the bare name.
std::string tool_program(std::string_view name, const HostEnv& env = HostEnv::process());
// Where a tool is, for display: a found file, "ffmpeg（PATH）" when the bare
// name runs, else nullopt.
std::optional<std::string> locate_tool(std::string_view name, const HostEnv& env = HostEnv::process());
// Whether ffmpeg starts and runs ("-version").
Status check_ffmpeg(const HostEnv& env = HostEnv::process());

// The folder tools are installed into: the program's folder when it can be
// written, else the data folder's "bin" (created).
std::filesystem::path tools_dir(const HostEnv& env = HostEnv::process());
ToolsStatus tools_status(const HostEnv& env = HostEnv::process());

// "\n=== {title} ===\n", the heading of every console report.
void print_heading(std::ostream& out, std::string_view title);
// "✅ {where}" or "❌ 未找到".
std::string tool_status_text(const std::optional<std::string>& where);
void print_tools_status(const ToolsStatus& status, std::ostream& out = std::cout);

// The program to start for winget, or nullopt when there is none.
std::optional<std::string> find_winget(const HostEnv& env = HostEnv::process());
// Breadth-first by level: a regular file named exactly `name` in `root`, else
// in its sub-folders, down to depth levels (depth 6: the root and five below).
std::optional<std::filesystem::path> find_file(const std::optional<std::filesystem::path>& root,
                                               std::string_view name, int depth);

// Installs ffmpeg and ffprobe through winget into the tools folder, unless both
// are found already. Progress goes to `out`.
Result<ToolsStatus> install_tools(std::ostream& out = std::cout,
                                  const HostEnv& env = HostEnv::process());

}  // namespace qx::host
