// The table of the 25 desktop commands: names, argument keys and types,
// where each runs, and the body each is bound to. The bodies of this
// subsystem live in data_store, client_identity and openers; those handed to
// other subsystems are declared in command_bodies.h.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/bodies/client_identity.h"
#include "desktop/desktop_env.h"
#include "desktop/commands/dispatcher.h"

namespace qx::desktop {

// What the command bodies work with; shared by every call, read-only.
struct CommandContext {
  DesktopEnv env;
  IdentitySources identity;
  // Whether the page may have a video read for it: the user picked it in the
  // open dialog (or it is one of the video cache's). Unset: any file.
  std::function<bool(const std::filesystem::path&)> video_readable = {};
};

// Registers every command of the table on the dispatcher.
void register_commands(Dispatcher& dispatcher, std::shared_ptr<const CommandContext> context);

}  // namespace qx::desktop
