// What differs between operating systems apart from child processes: the
// running program's folder, the per-user local application-data folder with
// the data folder below it, executable file names, the package manager's
// places, private temporary folders and path text. One implementation file per
// system (os_linux.cpp here), what they share in os.cpp; everything above this
// layer is system-neutral.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/sys_result.h"

namespace qx::platform {

// The running executable, with links resolved; nullopt when the system cannot
// tell.
std::optional<std::filesystem::path> executable_path();
// Its folder; nullopt when the path or its parent cannot be had.
std::optional<std::filesystem::path> executable_dir();

// The file name of a tool's executable: the bare name here, name + ".exe" on
// Windows.
std::string executable_file_name(std::string_view tool);

// The per-user local application-data folder: LOCALAPPDATA when set (even
// empty), else XDG_DATA_HOME when it is an absolute path, else HOME joined with
// ".local/share"; nullopt when none of them is available.
std::optional<std::filesystem::path> local_app_data_dir(const Environment& env);

// The folder local application data is kept in when the environment names
// none: a relative path (".local/share"), for callers that must have a folder.
std::filesystem::path default_local_app_data_dir();

// DataDir, shared by both programs: "Kelmora/Quorvex" below the local
// application-data folder (below the relative default when it is unknown).
// Only computed; nothing is created.
std::filesystem::path data_dir(const Environment& env);

// Whether this system has the Windows Package Manager at all. False here: no
// lookup for it is made and installing the video tools reports it missing.
bool has_package_manager();
// The package manager's own executable and the folder its packages unpack
// into, both inside LOCALAPPDATA ("Microsoft/WindowsApps", "Microsoft/WinGet/
// Packages"); nullopt when LOCALAPPDATA is unset. Only computed.
std::optional<std::filesystem::path> package_manager_program(const Environment& env);
std::optional<std::filesystem::path> package_manager_packages(const Environment& env);

// Creates a new folder "{prefix}XXXXXX" inside `parent` with a random,
// unpredictable suffix, readable and writable by this user only. Fails rather
// than reuse an existing folder.
SysResult<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                  std::string_view prefix);
// The system's folder for temporary files.
std::filesystem::path temp_dir();

// A path as UTF-8 text (invalid sequences replaced by U+FFFD), and back.
std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view utf8);

// This process's id.
long process_id();

// The program's arguments after its name, as UTF-8 text: main's argv here;
// on Windows the wide command line split by the runtime's rules.
std::vector<std::string> command_arguments(int argc, char** argv);
// Console output takes UTF-8 bytes as written (a no-op here).
void use_utf8_console();

}  // namespace qx::platform
