/*
 * Takes one snapshot of this process's surroundings on first use and hands every caller that same
 * read-only object.
 */
#include "host/host_env.h"

#include "platform/os.h"

namespace qx::host {

const HostEnv& HostEnv::process() {
  static const HostEnv env = [] {
    HostEnv e;
    e.vars = platform::Environment::current();
    e.exe_dir = platform::executable_dir();
    e.package_manager = platform::has_package_manager();
    return e;
  }();
  return env;
}

}  // namespace qx::host
