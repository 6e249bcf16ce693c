// The bodies of the update commands and of race host discovery.
#include "desktop/bodies/discover.h"
#include "desktop/commands/command_bodies.h"
#include "desktop/bodies/updater.h"

namespace qx::desktop::bodies {

// Without an endpoint, nullopt goes on to the updater, which settles where to look. The context is
// not needed here.
CallOutcome check_update(const CommandContext&, const std::optional<std::string>& endpoint) {
  auto check = updater::program_updater().check(endpoint);
  if (!check) return Error{check.error()};
  return updater::to_json(*check);
}

// Success is answered with null, since the page has nothing to read from a started installation.
CallOutcome install_update(const CommandContext& ctx, const std::string& version, const std::string& url,
                           const std::string& sha256, AppHandle* app) {
  return null_outcome(updater::program_updater().install(ctx.env, version, url, sha256, app));
}

CallOutcome qx_discover_hosts(const CommandContext& ctx, std::optional<uint64_t> timeout_ms) {
  // A source of adapters set in the context takes precedence; otherwise the system's own adapters
  // are listed. This lets a caller supply a fixed list without touching the network setup.
  auto adapters = ctx.identity.adapters ? ctx.identity.adapters() : platform::network_adapters();
  return discover::to_json(discover::discover_hosts(adapters, discover::listen_time(timeout_ms)));
}

}  // namespace qx::desktop::bodies
