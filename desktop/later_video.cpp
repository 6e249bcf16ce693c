// Placeholders for video preparation and the video tools: every body rejects until it is written.
#include "desktop/later_commands.h"

namespace qx::desktop::later {

namespace {

CallOutcome not_built(const char* command) {
  return Error{std::string("desktop command `") + command + "` is routed but its body is not built yet"};
}

}  // namespace

CallOutcome qx_prepare_video(const CommandContext&, const std::string&) { return not_built("qx_prepare_video"); }
CallOutcome qx_tools_install(const CommandContext&) { return not_built("qx_tools_install"); }
CallOutcome qx_tools_status(const CommandContext&) { return not_built("qx_tools_status"); }

}  // namespace qx::desktop::later
