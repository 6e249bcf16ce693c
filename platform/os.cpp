// What both forms of the system differences share: the program's folder, the
// data folder and the package manager's places, each built from what the
// system's own file (os_linux.cpp, os_windows.cpp) tells.
#include "platform/os.h"

namespace qx::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

fs::path data_dir(const Environment& env) {
  return local_app_data_dir(env).value_or(default_local_app_data_dir()) / "Kelmora" / "Quorvex";
}

std::optional<fs::path> package_manager_program(const Environment& env) {
  auto base = env.get("LOCALAPPDATA");
  if (!base) return std::nullopt;
  return path_from_text(*base) / "Microsoft" / "WindowsApps" / executable_file_name("winget");
}

std::optional<fs::path> package_manager_packages(const Environment& env) {
  auto base = env.get("LOCALAPPDATA");
  if (!base) return std::nullopt;
  return path_from_text(*base) / "Microsoft" / "WinGet" / "Packages";
}

}  // namespace qx::platform
