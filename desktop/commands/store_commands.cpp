// The track store and the recording sink as desktop commands.
#include "desktop/commands/command_bodies.h"
#include "desktop/bodies/recording.h"
#include "desktop/bodies/track_store.h"
#include "platform/os.h"

namespace qx::desktop::bodies {

// A store without tracks gives an empty array rather than null, so the page can iterate the answer
// without a check.
CallOutcome qx_list_tracks(const CommandContext& ctx) {
  auto tracks = list_tracks(ctx.env);
  if (!tracks) return Error{tracks.error()};
  json::Value list = json::Value::array();
  for (const auto& t : tracks.value()) list.push(track_summary_json(t));
  return list;
}

// A track reported as having no text becomes null; only a real failure rejects the call.
CallOutcome qx_read_track(const CommandContext& ctx, const std::string& name) {
  return reply_optional_text(read_track(ctx.env, name));
}

// Answers with the summary of the track just written, in the same form as an element of
// qx_list_tracks, so the page can update its list without asking again.
CallOutcome qx_write_track(const CommandContext& ctx, const std::string& name, const std::string& json) {
  auto written = write_track(ctx.env, name, json);
  if (!written) return Error{written.error()};
  return track_summary_json(written.value());
}

CallOutcome qx_delete_track(const CommandContext& ctx, const std::string& name) {
  auto deleted = delete_track(ctx.env, name);
  if (!deleted) return Error{deleted.error()};
  // The flag from the store is passed on as a JSON boolean, so false is a normal answer and not a
  // rejection.
  return json::Value::from_bool(deleted.value());
}

CallOutcome qx_default_record_dir(const CommandContext& ctx) {
  auto dir = default_recordings_dir(ctx.env);
  if (!dir) return Error{dir.error()};
  return json::Value::from_string(platform::path_text(dir.value()));
}

// Start, append and finish all go to the one sink of the process, which is what links these
// separate calls. Start answers with a text; the later two name their recording by path.
CallOutcome qx_record_start(const CommandContext& ctx, const std::string& name, const std::optional<std::string>& dir) {
  return text_outcome(RecordingSink::process().start(ctx.env, name, dir));
}

CallOutcome qx_record_append(const CommandContext&, const std::string& path, const std::string& chunk) {
  return null_outcome(RecordingSink::process().append(path, chunk));
}

// Unlike append, which answers null, this returns the sink's description of the finished recording
// as JSON.
CallOutcome qx_record_finish(const CommandContext&, const std::string& path) {
  auto finished = RecordingSink::process().finish(path);
  if (!finished) return Error{finished.error()};
  return finished_recording_json(finished.value());
}

}  // namespace qx::desktop::bodies
