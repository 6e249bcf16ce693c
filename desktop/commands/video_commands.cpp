// Video preparation and the video tools as desktop commands.
#include "desktop/commands/command_bodies.h"
#include "desktop/bodies/video_prep.h"
#include "desktop/bodies/video_tools.h"
#include "platform/os.h"

namespace qx::desktop::bodies {

CallOutcome qx_prepare_video(const CommandContext& ctx, const std::string& path) {
  // Otherwise the page could have any video this user can read converted
  // into the cache, which it may read. Other names are refused by their
  // extension before anything is read.
  const auto file = platform::path_from_text(path);
  if (ctx.video_readable && has_video_extension(file) && !ctx.video_readable(file)) {
    return Error{"只能处理在打开对话框中选择的视频：" + path};
  }
  auto prepared = prepare_video(path, ctx.env);
  if (!prepared) return Error{prepared.error()};
  return prepare_video_json(prepared.value());
}

// Answers in the same form as qx_tools_status, so the page can show the result without a second
// query.
CallOutcome qx_tools_install(const CommandContext& ctx) {
  auto status = install_tools(ctx.env);
  if (!status) return Error{status.error()};
  return tools_status_json(status.value());
}

CallOutcome qx_tools_status(const CommandContext& ctx) { return tools_status_json(host::tools_status(ctx.env)); }

}  // namespace qx::desktop::bodies
