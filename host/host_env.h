// HostEnv: what the video host reads from its surroundings. The environment
// variables (the tool search path, the data folder, the package manager's
// folders) and the program's own folder are taken from here, never from the
// live process, and every tool starts with these variables; a test hands in a
// prepared one so nothing depends on the machine. HostEnv::process() is this
// program's own, taken once.
//
// Failures of the video host are Chinese messages for the user (qx::Result);
// operations that only succeed or fail return Status.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.h"
#include "base/result.h"

namespace qx::host {

struct HostEnv {
  platform::Environment vars;
  std::optional<std::filesystem::path> exe_dir;  // where the running program lies
  bool package_manager = false;                  // whether winget may be looked for at all

  // This process: its environment, its executable's folder, and the package
  // manager when the system has one (never on Linux).
  static const HostEnv& process();
};

using Status = Result<Done>;

}  // namespace qx::host
