// Where ffmpeg and ffprobe come from, the tools status both programs show,
// and installing both tools through winget.
//
// Every start of a video tool goes through tool_program: a copy beside the
// program first, then one in the data folder's "bin", then the bare name for
// the search path. A bare name is reported found only when it runs, so an
// untried one is never taken for a tool.
//
// Installation copies only executables found below the folders of the
// configured package id in winget's package tree, so another package's
// ffmpeg is never taken. Each copy lands under a temporary name and is then
// renamed, so a failed copy never leaves a truncated tool that would later
// count as found. The two programs word the failures differently; they hand
// in their own InstallTexts.
//
// All of it runs on the caller's thread, each child process waited for
// before the next step.
#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_env.h"

namespace qx::host {

// The folder tools are installed into. `failure` is the system's reason when
// it is the data folder's "bin" and that could not be created ("" otherwise).
struct ToolsDir {
  std::filesystem::path path;
  std::string failure;
};

struct ToolsStatus {
  ToolsDir dir;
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
// Where a tool is: a found file, the bare name when it runs ("-version"
// exits with 0), else nullopt.
std::optional<std::string> find_tool(std::string_view name, const HostEnv& env = HostEnv::process());
// find_tool for display: the bare name shown as "ffmpeg（PATH）".
std::optional<std::string> locate_tool(std::string_view name, const HostEnv& env = HostEnv::process());
// Whether ffmpeg starts and runs ("-version").
Status check_ffmpeg(const HostEnv& env = HostEnv::process());

// The program's folder when a file can be created there, else the data
// folder's "bin" (created).
ToolsDir tools_dir(const HostEnv& env = HostEnv::process());
ToolsStatus tools_status(const HostEnv& env = HostEnv::process());

// "\n=== {title} ===\n", the heading of every console report.
void print_heading(std::ostream& out, std::string_view title);
// "✅ {where}" or "❌ 未找到".
std::string tool_status_text(const std::optional<std::string>& where);
// qx-cli's status report.
void print_tools_status(const ToolsStatus& status, std::ostream& out = std::cout);

// The program to start for winget, or nullopt when there is none.
std::optional<std::string> find_winget(const HostEnv& env = HostEnv::process());
// Breadth-first by level, one walk for all the names: for each of `names`, a
// regular file named exactly so in the `roots`, else in their sub-folders,
// down to depth levels (depth 6: the roots and five below), so a shallower
// file wins over a deeper one whatever the listing order. Linked folders are
// not entered. One answer per name, in their order.
std::vector<std::optional<std::filesystem::path>> find_files(const std::vector<std::filesystem::path>& roots,
                                                             const std::vector<std::string>& names, int depth);
// find_files for one name below one root.
std::optional<std::filesystem::path> find_file(const std::optional<std::filesystem::path>& root,
                                               std::string_view name, int depth);
// The files named `names` in the package folders of `package_id` below
// `packages` (the id itself, or the id followed by "_" and winget's source
// suffix, letter case ignored), searched as deep as the package tree's depth
// of 6 allows.
std::vector<std::optional<std::filesystem::path>> find_package_files(const std::filesystem::path& packages,
                                                                     std::string_view package_id,
                                                                     const std::vector<std::string>& names);
// find_package_files for one name.
std::optional<std::filesystem::path> find_package_file(const std::filesystem::path& packages,
                                                       std::string_view package_id, std::string_view name);

// How a program words installation: `dir` is the tools folder as text.
struct InstallTexts {
  std::function<std::string(const std::string& dir)> no_winget;
  // `lines`: winget's last output lines ("" when it printed none).
  std::function<std::string(const std::string& lines, const std::string& exit_code, const std::string& dir)>
      not_installed;
  std::function<std::string(const ToolsDir& dir)> no_tools_dir;
  std::function<std::string(const std::string& dir)> still_missing;
  // Written to the progress stream before winget starts; "" for none.
  std::string progress;
};

// Installs ffmpeg and ffprobe through winget into the tools folder, unless both
// are found already; the new status.
Result<ToolsStatus> install_tools(const InstallTexts& texts, std::ostream& progress,
                                  const HostEnv& env = HostEnv::process());
// qx-cli's wording, progress to `out`.
Result<ToolsStatus> install_tools(std::ostream& out = std::cout, const HostEnv& env = HostEnv::process());

}  // namespace qx::host
