// DesktopEnv: what the desktop commands read from their surroundings: the
// environment variables (data folder, search path, device name), the program's
// own folder and where developer lines go. Taken from here, never from the
// live process, so a test hands in a prepared one and every child starts with
// these variables. DesktopEnv::process() is this program's own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/environment.h"

namespace qx::desktop {

struct DesktopEnv {
  platform::Environment vars;
  std::optional<std::filesystem::path> exe_dir;  // nullopt when it cannot be had
  // One line for a developer on the error stream.
  std::function<void(std::string_view)> log;

  static DesktopEnv process();
};

}  // namespace qx::desktop
