#include "desktop/desktop_env.h"

#include "platform/os.h"
#include "platform/system.h"

namespace qx::desktop {

DesktopEnv DesktopEnv::process() {
  DesktopEnv env;
  env.vars = platform::Environment::current();
  env.exe_dir = platform::executable_dir();
  env.log = [](std::string_view line) { platform::error_line(line); };
  return env;
}

}  // namespace qx::desktop
