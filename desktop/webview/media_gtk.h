// The web view's side of local videos for the page's media element: the
// scheme allowed for GStreamer, the extension folder beside the program, and
// the "media.url" framework call, which registers a file the page may play
// (media_files.h) with every web process and answers its URL.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/webview/webview.h"

namespace qx::desktop {

// Before the first web view: the web process lets GStreamer load the scheme.
void allow_media_scheme();
// Loads the extension into the context's web processes, each started with
// the table of files registered so far.
void attach_media_extension(WebKitWebContext* context);
// {path} → the file's media URL, or a rejection when the page may not play it.
void media_url_call(WebKitWebContext* context, const json::Value& args, Reply reply);

}  // namespace qx::desktop
