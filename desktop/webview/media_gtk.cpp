/*
 * Passes the table of playable files to WebKitGTK's web processes in two ways. A starting process
 * gets the whole table as initialization data, and running ones get each registration as a message
 * from media_url_call. Both carry the id first and the path second. The allowed scheme travels in
 * the environment, which a web process inherits when it starts, so it must be set before.
 */
#include "desktop/webview/media_gtk.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "desktop/webext/media_protocol.h"
#include "desktop/webview/local_files.h"
#include "desktop/webview/media_files.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtensionFolder = "webext";
constexpr const char* kExtensionFile = "libquorvex-webext.so";

// WebKit emits the signal when it is about to start web processes, so reading the table here
// includes files registered after the handler was connected.
void initialize_extensions(WebKitWebContext* context, gpointer) {
  GVariantBuilder table;
  g_variant_builder_init(&table, G_VARIANT_TYPE(media::kTableType));
  for (const auto& e : MediaFiles::process().entries()) {
    g_variant_builder_add(&table, "{ss}", e.id.c_str(), e.path.c_str());
  }
  // The builder's result is a floating reference that the context takes over, so nothing is
  // released here.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&table));
}

}  // namespace

void allow_media_scheme() {
  g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", std::string(media::kScheme).c_str(), TRUE);
}

void attach_media_extension(WebKitWebContext* context) {
  auto program = platform::executable_path();
  const fs::path folder = program ? program->parent_path() / kExtensionFolder : fs::path();
  std::error_code ec;
  // With the error code, a file system error counts as a missing extension instead of throwing.
  if (folder.empty() || !fs::is_regular_file(folder / kExtensionFile, ec)) {
    std::cerr << "quorvex: no web-process extension in " << folder.string()
              << "; local videos will not play in the media element" << std::endl;
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initialize_extensions), nullptr);
}

void media_url_call(WebKitWebContext* context, const json::Value& args, Reply reply) {
  const json::Value* path = args.is_object() ? args.find("path") : nullptr;
  if (!path || !path->is_string()) {
    reply.reject("media.url needs a path");
    return;
  }
  // The path comes from the page, and register_file decides whether it may be played. Asking again
  // for the same file gives the same id and sends the message again.
  auto entry = MediaFiles::process().register_file(LocalFiles::process(), path->text);
  if (!entry) {
    reply.reject("not a file the page may play");
    return;
  }
  // Sent before the answer: the web process has the entry before the page
  // can hand the URL to its media element.
  webkit_web_context_send_message_to_all_extensions(
      context, webkit_user_message_new(media::kRegisterMessage,
                                       g_variant_new("(ss)", entry->id.c_str(), entry->path.c_str())));
  reply.resolve(json::Value::from_string(media_url(*entry)));
}

}  // namespace qx::desktop
