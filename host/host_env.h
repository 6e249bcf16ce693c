// HostEnv: what the video host and the desktop commands read from their
// surroundings. The environment variables (the tool search path, the data
// folder, the package manager's folders) and the program's own folder are
// taken from here, never from the live process, and every tool starts with
// these variables; a test hands in a prepared one so nothing depends on the
// machine. HostEnv::process() is this program's own, taken once.
//
// Failures of the video host are Chinese messages for the user (qx::Result);
// operations that only succeed or fail return Status.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "base/result.h"

namespace qx::host {

struct HostEnv {
  platform::Environment vars;
  std::optional<std::filesystem::path> exe_dir;  // where the running program lies
  bool package_manager = false;                  // whether winget may be looked for at all
  // One line for a developer on the error stream; empty: such lines are dropped.
  std::function<void(std::string_view)> log;

  // This process: its environment, its executable's folder, and the package
  // manager when the system has one (never on Linux). It logs nothing.
  static const HostEnv& process();
};

using Status = Result<Done>;

}  // namespace qx::host
