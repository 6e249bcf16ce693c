#include "desktop/desktop_env.h"

#include "desktop/os.h"

namespace qx::desktop {

DesktopEnv process_env() {
  DesktopEnv env = host::HostEnv::process();
  env.log = [](std::string_view line) { os::error_line(line); };
  return env;
}

}  // namespace qx::desktop
