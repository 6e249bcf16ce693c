// Placeholders for the track store and the recording sink: every body rejects until it is written.
#include "desktop/later_commands.h"

namespace qx::desktop::later {

namespace {

// Builds the rejection that the bodies below return. It is an ordinary failed CallOutcome, not an
// exception, and the unnamed namespace keeps the helper local, so sibling sources can define the
// same name without a link clash. For qx_list_tracks the text starts with: desktop command
// `qx_list_tracks` is routed.
CallOutcome not_built(const char* command) {
  return Error{std::string("desktop command `") + command + "` is routed but its body is not built yet"};
}

}  // namespace

// The command name is passed by hand, so a renamed function needs its string changed too.
CallOutcome qx_list_tracks(const CommandContext&) { return not_built("qx_list_tracks"); }
CallOutcome qx_read_track(const CommandContext&, const std::string&) { return not_built("qx_read_track"); }
CallOutcome qx_write_track(const CommandContext&, const std::string&, const std::string&) {
  return not_built("qx_write_track");
}
CallOutcome qx_delete_track(const CommandContext&, const std::string&) { return not_built("qx_delete_track"); }
CallOutcome qx_default_record_dir(const CommandContext&) { return not_built("qx_default_record_dir"); }
CallOutcome qx_record_start(const CommandContext&, const std::string&, const std::optional<std::string>&) {
  return not_built("qx_record_start");
}
CallOutcome qx_record_append(const CommandContext&, const std::string&, const std::string&) {
  return not_built("qx_record_append");
}
CallOutcome qx_record_finish(const CommandContext&, const std::string&) { return not_built("qx_record_finish"); }

}  // namespace qx::desktop::later
