/*
 * Binds command names to argument keys, a thread and a body, filling the table that
 * Dispatcher::invoke searches. A call reaches a lambda here only after read_args has checked its
 * arguments. The lambda unpacks them by key and either calls a function returning a Result, which
 * it converts to a CallOutcome, or one in the bodies namespace, which has converted it already.
 * The keys a lambda reads must match the keys and kinds declared in the same entry, since a
 * mismatch is fatal when the command is called.
 */
#include "desktop/commands/commands.h"

#include "desktop/bodies/data_store.h"
#include "desktop/commands/command_bodies.h"
#include "desktop/bodies/openers.h"

namespace qx::desktop {

namespace {

// These makers keep the table short. The path variants differ from the text ones only in the extra
// control character check in read_args; bodies read both kinds through Args::text or
// Args::optional_text.
ArgKey text(std::string key) { return ArgKey{std::move(key), ArgKind::text, false}; }
ArgKey optional_text(std::string key) { return ArgKey{std::move(key), ArgKind::text, true}; }
ArgKey path(std::string key) { return ArgKey{std::move(key), ArgKind::path, false}; }
ArgKey optional_path(std::string key) { return ArgKey{std::move(key), ArgKind::path, true}; }
ArgKey optional_number(std::string key) { return ArgKey{std::move(key), ArgKind::unsigned_number, true}; }

}  // namespace

// Call it once per dispatcher: a second call would register the first name again, which
// Dispatcher::add treats as fatal. Although `ctx` below is a reference, capturing it by value
// copies the shared_ptr, so each lambda that captures it holds its own share of the context.
void register_commands(Dispatcher& d, std::shared_ptr<const CommandContext> context) {
  using A = const Args&;
  using C = const Invocation&;
  const auto main = Runs::main_thread;
  const auto async = Runs::asynchronous;
  // Every body holds the context, so it outlives the dispatcher's tasks.
  const auto& ctx = context;

  // Data folder, device configuration, logs and text files.
  d.add({"qx_app_dir", {}, main, [ctx](A, C) { return text_outcome(qx_app_dir(ctx->env)); }, {}});
  // The config may be absent without being an error: reply_optional_text then answers null, so the
  // page can tell a missing config from an empty one.
  d.add({"qx_read_config", {}, main,
         [ctx](A, C) { return reply_optional_text(qx_read_config(ctx->env)); }, {}});
  // null_outcome fits bodies that have only success or failure to report; the page gets null on
  // success.
  d.add({"qx_write_config", {text("json")}, main,
         [ctx](A a, C) { return null_outcome(qx_write_config(ctx->env, a.text("json"))); }, {}});
  d.add({"qx_append_log", {text("file"), text("lines")}, main,
         [ctx](A a, C) { return text_outcome(qx_append_log(ctx->env, a.text("file"), a.text("lines"))); }, {}});
  d.add({"qx_write_text", {text("name"), text("content")}, main,
         [ctx](A a, C) { return text_outcome(qx_write_text(ctx->env, a.text("name"), a.text("content"))); }, {}});

  // Identity and local address.
  d.add({"qx_client_identity", {}, main,
         [ctx](A, C) -> CallOutcome {
           // Written out because the identity is an object of its own type, so neither
           // text_outcome nor null_outcome can convert it.
           auto identity = qx_client_identity(ctx->env, ctx->identity);
           if (!identity) return Error{identity.error()};
           return to_json(identity.value());
         },
         {}});
  d.add({"qx_local_ip", {}, main,
         [ctx](A, C) { return reply_optional_text(qx_local_ip(ctx->identity)); }, {}});

  // Openers.
  d.add({"qx_open_url", {text("url")}, main,
         [ctx](A a, C) { return null_outcome(qx_open_url(ctx->env, a.text("url"))); }, {}});
  d.add({"qx_open_logs_dir", {}, main, [ctx](A, C) { return text_outcome(qx_open_logs_dir(ctx->env)); }, {}});
  d.add({"qx_open_cli_terminal", {}, main,
         [ctx](A, C) { return text_outcome(qx_open_cli_terminal(ctx->env)); }, {}});
  d.add({"qx_open_devtools", {}, main,
         [](A, C call) -> CallOutcome {
           // There are no developer tools to open; the caller only has to be
           // a window whose page is its one web view.
           if (!call.window || call.window->webview_count() != 1) {
             return Error{"command `qx_open_devtools` must be called from a window with a single web view"};
           }
           return json::Value::null_value();
         },
         {}});

  // Video preparation and tools.
  d.add({"qx_prepare_video", {path("path")}, async,
         [ctx](A a, C) { return bodies::qx_prepare_video(*ctx, a.text("path")); }, "视频处理任务异常："});
  d.add({"qx_tools_status", {}, main, [ctx](A, C) { return bodies::qx_tools_status(*ctx); }, {}});
  // Installation runs on the pool because it may block for long, while the status query above
  // stays on the main thread. The last field matters only if the body throws: an exception reading
  // "disk full" rejects the call with "安装任务异常：disk full". An ordinary Error from the body is
  // passed on without this prefix.
  d.add({"qx_tools_install", {}, async, [ctx](A, C) { return bodies::qx_tools_install(*ctx); }, "安装任务异常："});

  // Track store.
  d.add({"qx_list_tracks", {}, main, [ctx](A, C) { return bodies::qx_list_tracks(*ctx); }, {}});
  d.add({"qx_read_track", {text("name")}, main,
         [ctx](A a, C) { return bodies::qx_read_track(*ctx, a.text("name")); }, {}});
  d.add({"qx_write_track", {text("name"), text("json")}, main,
         [ctx](A a, C) { return bodies::qx_write_track(*ctx, a.text("name"), a.text("json")); }, {}});
  d.add({"qx_delete_track", {text("name")}, main,
         [ctx](A a, C) { return bodies::qx_delete_track(*ctx, a.text("name")); }, {}});

  // Recordings.
  d.add({"qx_default_record_dir", {}, main, [ctx](A, C) { return bodies::qx_default_record_dir(*ctx); }, {}});
  // `dir` is declared as a path but read with optional_text, which Args::entry permits. Absent or
  // null reaches the body as nullopt, while an empty string arrives as a given, empty text.
  d.add({"qx_record_start", {text("name"), optional_path("dir")}, main,
         [ctx](A a, C) { return bodies::qx_record_start(*ctx, a.text("name"), a.optional_text("dir")); }, {}});
  // Appends run on the main thread, so chunks of one recording are handled in the order their
  // calls are dispatched; on the pool, two of them could overtake each other.
  d.add({"qx_record_append", {path("path"), text("chunk")}, main,
         [ctx](A a, C) { return bodies::qx_record_append(*ctx, a.text("path"), a.text("chunk")); }, {}});
  d.add({"qx_record_finish", {path("path")}, main,
         [ctx](A a, C) { return bodies::qx_record_finish(*ctx, a.text("path")); }, {}});

  // Race host discovery.
  d.add({"qx_discover_hosts", {optional_number("timeoutMs")}, main,
         [ctx](A a, C) { return bodies::qx_discover_hosts(*ctx, a.optional_number("timeoutMs")); }, {}});

  // Updates.
  d.add({"check_update", {optional_text("endpoint")}, async,
         [ctx](A a, C) { return bodies::check_update(*ctx, a.optional_text("endpoint")); }, "检查更新任务异常退出："});
  d.add({"install_update", {text("version"), text("url"), text("sha256")}, async,
         [ctx](A a, C call) {
           // The raw app pointer is usable for the whole body because the pool task owns the
           // Invocation, and with it the handle, until the body has returned. It must not be kept
           // beyond that.
           return bodies::install_update(*ctx, a.text("version"), a.text("url"), a.text("sha256"), call.app.get());
         },
         "下载任务异常退出："});
}

}  // namespace qx::desktop
