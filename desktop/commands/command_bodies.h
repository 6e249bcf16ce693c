// The desktop commands that hand their work to a subsystem: video
// preparation and the video tools, the track store, recordings, race host
// discovery and updates. Each turns its arguments into the subsystem's call
// and its answer into the page's JSON form (names, keys and threads are in
// commands.cpp). Defined in video_commands.cpp, store_commands.cpp and
// net_commands.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/commands/commands.h"
#include "desktop/webview/webview.h"

namespace qx::desktop::bodies {

// Asynchronous (runs on the task pool).
CallOutcome qx_prepare_video(const CommandContext& ctx, const std::string& path);
CallOutcome qx_tools_install(const CommandContext& ctx);
CallOutcome check_update(const CommandContext& ctx, const std::optional<std::string>& endpoint);
// `app` asks the program to end after the installer started.
CallOutcome install_update(const CommandContext& ctx, const std::string& version, const std::string& url,
                           const std::string& sha256, AppHandle* app);

// Main thread.
CallOutcome qx_tools_status(const CommandContext& ctx);
CallOutcome qx_list_tracks(const CommandContext& ctx);
// Text or null: answer through reply_optional_text.
CallOutcome qx_read_track(const CommandContext& ctx, const std::string& name);
CallOutcome qx_write_track(const CommandContext& ctx, const std::string& name, const std::string& json);
CallOutcome qx_delete_track(const CommandContext& ctx, const std::string& name);
CallOutcome qx_default_record_dir(const CommandContext& ctx);
CallOutcome qx_record_start(const CommandContext& ctx, const std::string& name,
                            const std::optional<std::string>& dir);
CallOutcome qx_record_append(const CommandContext& ctx, const std::string& path, const std::string& chunk);
CallOutcome qx_record_finish(const CommandContext& ctx, const std::string& path);
CallOutcome qx_discover_hosts(const CommandContext& ctx, std::optional<uint64_t> timeout_ms);

}  // namespace qx::desktop::bodies
