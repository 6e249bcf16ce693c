// Placeholders for update check and installation, race host discovery: every body rejects until it is written.
#include "desktop/later_commands.h"

namespace qx::desktop::later {

namespace {

CallOutcome not_built(const char* command) {
  return Error{std::string("desktop command `") + command + "` is routed but its body is not built yet"};
}

}  // namespace

CallOutcome check_update(const CommandContext&, const std::optional<std::string>&) {
  return not_built("check_update");
}
CallOutcome install_update(const CommandContext&, const std::string&, const std::string&, const std::string&,
                           AppHandle*) {
  return not_built("install_update");
}
CallOutcome qx_discover_hosts(const CommandContext&, std::optional<uint64_t>) {
  return not_built("qx_discover_hosts");
}

}  // namespace qx::desktop::later
