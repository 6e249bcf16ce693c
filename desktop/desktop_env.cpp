/*
 * Takes the video host's process environment and routes its log lines to the error stream, leaving
 * the other settings as the host made them.
 */
#include "desktop/desktop_env.h"

#include "platform/system.h"

namespace qx::desktop {

DesktopEnv process_env() {
  DesktopEnv env = host::HostEnv::process();
  env.log = [](std::string_view line) { platform::error_line(line); };
  return env;
}

}  // namespace qx::desktop
