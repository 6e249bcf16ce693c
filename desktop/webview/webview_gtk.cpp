// GTK 3 and WebKitGTK back end of the web-view framework.
//
// The page is served on the private scheme "quorvex", registered as secure
// (capture, Web Crypto and randomUUID need a secure context) and CORS-enabled;
// its only host is "localhost". Calls arrive through one script message
// handler with reply and are accepted only from this program's own page in the
// main frame, with this run's token (see page_interface.js). Navigation away
// from the origin, new windows, downloads, developer tools and every
// permission but capture for the own page are refused. Below "/__video/" the
// scheme serves the local files the page may play (local_files.h), with byte
// ranges, to fetches only: no frame navigates there; every video file picked
// in an open dialog joins them. The page's media element plays those files
// through the web-process extension instead (media_files.h, webext/), by ids
// the "media.url" call hands out.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "desktop/webview/framework_calls.h"
#include "desktop/webview/gl_probe.h"
#include "desktop/webview/local_files.h"
#include "desktop/webview/media_gtk.h"
#include "desktop/webview/webview.h"
#include "platform/system.h"

namespace qx::desktop {

// extern gives this constant external linkage, which a const at namespace scope would otherwise
// lack. create_window fills in its @QX_TOKEN@ and @QX_WINDOW@ marks before injecting it.
extern const std::string_view kPageInterfaceScript;

namespace {

// The signal connected in create_window spells this name again after "::", so a change here must
// be made there too, or calls from the page reach no handler.
constexpr const char* kHandlerName = "quorvex";
constexpr std::string_view kCloseRequested = "window://close-requested";
constexpr std::string_view kResized = "window://resized";

// Set first thing in run(). Until then it holds the id of no thread, so on_main would queue work
// rather than run it.
std::thread::id g_main_thread;

// Runs `work` on the main loop: at once when already there.
void on_main(std::function<void()> work) {
  // On the main thread the work is done when on_main returns. From another thread it has merely
  // been queued, so a caller there must not count on its effect yet.
  if (std::this_thread::get_id() == g_main_thread) {
    work();
    return;
  }
  // The idle source takes a plain pointer, so the function moves to the heap, and the source's
  // destroy notification deletes it after the single run.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string hex_token() {
  auto token = platform::random_hex(16);
  if (!token) QX_FATAL("no random bytes for the page token");
  return *token;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the mark is
  // not expanded again. Replacing "@A@" in "x@A@y" by "b" goes on at the "y". The mark must not be
  // empty, or the loop would not end.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// A web platform feature the page must not see (by WebKit's identifier).
[[maybe_unused]] void switch_off_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// WebKit reads its drawing path from the environment when it starts the web
// process, which inherits this one's; set before the first web view loads.
constexpr const char* kCpuRenderingVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A web process that ends more often than this within the window is left ended.
constexpr size_t kReloadsPerWindow = 3;
// With ends at 0, 10, 20 and 30 seconds the first three reload the page; the fourth makes four in
// the window, more than kReloadsPerWindow, so the page stays down.
constexpr gint64 kReloadWindowMs = 60000;

// Decides the drawing path and leaves it in this process's environment. With an automatic choice,
// a variable already set from outside wins, whatever its value, and nothing is probed. Otherwise
// the variable is set or removed to match the decision, so an inherited value cannot contradict
// it.
void choose_render_path(const RenderSetting& setting) {
  if (setting.choice == RenderChoice::automatic && std::getenv(kCpuRenderingVar)) {
    platform::error_line(std::string("desktop: rendering as ") + kCpuRenderingVar + " says");
    return;
  }
  std::optional<std::string> renderer;
  if (setting.choice == RenderChoice::automatic) renderer = gl_renderer_name();
  RenderDecision decision = decide_render_path(setting, renderer);
  if (decision.cpu) {
    setenv(kCpuRenderingVar, "1", 1);
  } else {
    unsetenv(kCpuRenderingVar);
  }
  platform::error_line(decision.line);
}

// Goes through the whole length even after a difference, so the time taken does not tell how many
// leading characters matched. One unequal byte leaves a bit set in `diff` for good.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Whether a URI belongs to the page's origin.
bool is_own_uri(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool own = scheme && host && kPageScheme == scheme && std::strcmp(host, "localhost") == 0 &&
             g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return own;
}

// A request of the local-file route, judged as serve() routes it.
bool is_local_file_uri(const char* uri) {
  if (!is_own_uri(uri)) return false;
  // The path stays percent-encoded, as in serve(), so the two agree on what counts as the route:
  // "/__video/x" does in both places, "/__video%2Fx" in neither.
  GUri* encoded = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!encoded) return false;
  bool local = std::string_view(g_uri_get_path(encoded)).substr(0, kLocalFilePrefix.size()) == kLocalFilePrefix;
  g_uri_unref(encoded);
  return local;
}

// A missing key, arguments that are no object, and a value of another type, such as the text
// "true", count as false.
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  return v && v->is_bool() && v->boolean;
}

// A stream of `remaining` bytes of an open file from `offset`: the body of a
// byte-range answer, read on GIO's worker threads without holding the file in
// memory.
struct SliceStream {
  // First member, because GObject treats a pointer to the instance as a pointer to its parent
  // type.
  GInputStream parent;
  int fd;
  guint64 offset;
  guint64 remaining;
};
struct SliceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(SliceStream, slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* s = reinterpret_cast<SliceStream*>(stream);
  if (s->fd < 0 || s->remaining == 0) return 0;
  // Cuts the read at the slice's end: with a 65536-byte buffer and 1000 bytes remaining, 1000 are
  // asked for.
  const gsize want = static_cast<gsize>(std::min<guint64>(count, s->remaining));
  ssize_t n;
  do {
    // pread takes its position as an argument and leaves the descriptor's own alone, so `offset`
    // is the single record of progress. A signal may interrupt the call before data arrives, which
    // is no error, so it is tried again.
    n = ::pread(s->fd, buffer, want, static_cast<off_t>(s->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int e = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
    return -1;
  }
  if (n == 0) s->remaining = 0;  // the file shrank meanwhile
  // A short read is fine, as the next one starts where this one stopped: from offset 500 with 1000
  // remaining, a read of 400 leaves offset 900 and 600 remaining.
  s->offset += static_cast<guint64>(n);
  s->remaining -= static_cast<guint64>(n);
  return n;
}

// Marks the descriptor as gone, so finalize does not close the same number again after the system
// has given it to another file.
gboolean slice_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* s = reinterpret_cast<SliceStream*>(stream);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  return TRUE;
}

// Covers a stream dropped while its descriptor is still open, then hands on to the parent class
// for its own cleanup.
void slice_stream_finalize(GObject* object) {
  auto* s = reinterpret_cast<SliceStream*>(object);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  G_OBJECT_CLASS(slice_stream_parent_class)->finalize(object);
}

// GIO's default asynchronous reads run read_fn on a worker thread, so a blocking read function is
// enough here.
void slice_stream_class_init(SliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = slice_stream_close;
}

void slice_stream_init(SliceStream* s) {
  // 0 is a valid descriptor, so the zeroed instance GObject hands over would name a file this
  // stream does not own.
  s->fd = -1;
  s->offset = 0;
  s->remaining = 0;
}

// Takes the descriptor.
GInputStream* slice_stream_new(int fd, guint64 offset, guint64 length) {
  auto* s = static_cast<SliceStream*>(g_object_new(slice_stream_get_type(), nullptr));
  s->fd = fd;
  s->offset = offset;
  s->remaining = length;
  return G_INPUT_STREAM(s);
}

// Holds a copy of the label rather than the Window, so a command may keep it after the window is
// gone. The count is fixed because create_window puts one web view in each window.
class WindowHandle final : public WindowRef {
 public:
  explicit WindowHandle(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  size_t webview_count() const override { return 1; }

 private:
  std::string label_;
};

}  // namespace

// The application: one per run, on the main thread.
class GtkApp final : private FrameworkHost {
 public:
  explicit GtkApp(AppSetup setup) : setup_(std::move(setup)), token_(hex_token()) {}

  Result<int> run();

  // Thread-safe.
  void emit(std::string event, json::Value payload, std::optional<std::string> target = std::nullopt) override {
    // The values move into the closure, as the caller may be gone before the main loop runs it.
    // The windows are looked at when it runs, so one closed meanwhile is passed over.
    on_main([this, event = std::move(event), payload = std::move(payload), target = std::move(target)] {
      for (Window* w : windows_) {
        if (!target || w->config.label == *target) deliver(*w, event, payload);
      }
    });
  }
  void exit(int status) {
    on_main([this, status] {
      status_ = status;
      quitting_ = true;
      // With no window there is no destroy handler to end the loop, so it is ended here.
      if (windows_.empty()) {
        gtk_main_quit();
        return;
      }
      // The last window's destroy handler ends the loop.
      auto windows = windows_;
      // Walks a copy, because the destroy handler removes its window from windows_ meanwhile.
      for (Window* w : windows) gtk_widget_destroy(w->widget);
    });
  }

 private:
  friend struct Callbacks;

  Result<int> create_window(const WindowConfig& config);
  void deliver(Window& w, std::string_view event, const json::Value& payload);
  void on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void framework_call(Window& w, const std::string& name, const json::Value& args, Reply reply);
  void request_close(Window& w) override;
  const AppConfig& app_config() const override { return setup_.config; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const Window* w : windows_) labels.push_back(w->config.label);
    return labels;
  }
  void file_dialog(Window& w, const json::Value& args, bool save, Reply reply) override;
  void message_dialog(Window& w, const json::Value& args, Reply reply) override;
  void media_url(const json::Value& args, Reply reply) override { media_url_call(context_, args, std::move(reply)); }
  void serve(WebKitURISchemeRequest* request);
  void serve_local(WebKitURISchemeRequest* request, const char* path);
  void set_icon(GtkWindow* window);
  Reply make_reply(JSCValue* value, WebKitScriptMessageReply* reply);
  bool allowed(const std::string& call) const {
    return std::find(setup_.config.permissions.begin(), setup_.config.permissions.end(), call) !=
           setup_.config.permissions.end();
  }

  AppSetup setup_;
  const std::string token_;
  std::shared_ptr<AppHandle> handle_;
  WebKitWebContext* context_ = nullptr;
  // Added to by create_window; Callbacks::destroy removes an entry and deletes it. emit and exit
  // go through on_main before they look at it, which is why it has no lock.
  std::vector<Window*> windows_;
  int status_ = 0;
  bool quitting_ = false;
};

namespace {

// Hands over to GtkApp by raw pointer. A command may keep the handle for as long as it likes,
// because run_webview_app does not delete the application.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkApp* app) : app_(app) {}
  void emit(const std::string& event, json::Value payload) override { app_->emit(event, std::move(payload)); }
  void exit(int status) override { app_->exit(status); }

 private:
  GtkApp* app_;
};

// Keeps the WebKit reply and its script context; both are released on the
// main thread whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes its own references, since WebKit's callback returns before a command that works on
  // another thread has answered.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    on_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

}  // namespace

Reply GtkApp::make_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Shared, because a std::function target must be copyable, and because the queued closure below
  // has to keep it alive too.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  return Reply([pending](CallOutcome outcome) {
    // The page gets {ok, value} or {ok, error} and turns the latter into a
    // rejection with the plain text.
    json::Value envelope = json::Value::object();
    // A resolved 5 becomes {"ok": true, "value": 5}; a rejection "busy" becomes {"ok": false,
    // "error": "busy"}.
    envelope.set("ok", json::Value::from_bool(outcome.ok()));
    if (outcome.ok()) envelope.set("value", std::move(outcome).value());
    else envelope.set("error", json::Value::from_string(outcome.error()));
    // The text is written on the calling thread; the script value is made on the main loop, where
    // WebKit's objects belong.
    std::string text = json::write_pretty(envelope);
    on_main([pending, text = std::move(text)] {
      JSCValue* answer = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, answer);
      g_object_unref(answer);
    });
  });
}

struct Callbacks {
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->app->on_message(*w, value, reply);
    // TRUE says the message is taken. The answer may come later, as make_reply holds a reference
    // to `reply`.
    return TRUE;
  }

  static void scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkApp*>(data)->serve(request);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        // Frames of the page may hold inline documents; nothing else loads.
        // Local files are fetched by the page, never shown as a document.
        bool inline_doc = uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0);
        if ((is_own_uri(uri) && !is_local_file_uri(uri)) || inline_doc) {
          webkit_policy_decision_use(decision);
        } else {
          platform::error_line(std::string("desktop: navigation refused: ") + (uri ? uri : "(none)"));
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Something the view cannot show would become a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // Null tells WebKit that no new view is made, so a script's window.open opens nothing.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    bool own = is_own_uri(webkit_web_view_get_uri(view));
    // Camera and microphone requests pass; screen capture does not. It arrives as the same request
    // type and is told apart by the display-device test.
    bool capture = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                   !webkit_user_media_permission_is_for_display_device(
                       WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    bool device_list = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    if (own && (capture || device_list)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
    // Only editing stays: no reload, navigation, new windows or inspector.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Walks a copy of the list, since removing an item changes the menu's own list.
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
          break;
        default:
          webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    // TRUE suppresses the menu, so an empty one is not shown.
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners or events; a poll still
    // waiting belongs to the old one and gets an empty answer (were it the
    // new one's, it simply polls again).
    if (event == WEBKIT_LOAD_COMMITTED) {
      // Committed is the moment the new document takes over. Clearing at a later load event could
      // drop listeners the new page has already added.
      auto* w = static_cast<Window*>(data);
      w->listeners.clear();
      w->events.clear();
      if (!w->poll.answered()) w->poll.resolve(json::Value::array());
    }
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A navigation refused by decide_policy also ends up here, and it has already been logged
    // there.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      platform::error_line(std::string("desktop: page load failed: ") + (uri ? uri : "") + ": " + error->message);
    }
    return FALSE;
  }

  // The page comes back in a new web process and starts up as usual (its
  // last track restored); it asks once what ended the old one.
  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "ended";
    const gint64 now = g_get_real_time() / 1000;
    json::Value end = json::Value::object();
    end.set("at", json::Value::from_int(now));
    end.set("reason", json::Value::from_string(why));
    // Set before the limit is checked, so the newest end is recorded even when the page is not
    // reloaded.
    w->interruption = std::move(end);
    auto& ends = w->process_ends;
    // Old ends are dropped before the new one is counted, so a process that ends now and then
    // keeps being reloaded. An end exactly 60000 ms old still counts; one 60001 ms old does not.
    ends.erase(std::remove_if(ends.begin(), ends.end(), [&](gint64 t) { return now - t > kReloadWindowMs; }), ends.end());
    ends.push_back(now);
    if (ends.size() > kReloadsPerWindow) {
      platform::error_line(std::string("desktop: the web process ended (") + why + ") again; not reloading the page");
      return;
    }
    platform::error_line(std::string("desktop: the web process ended (") + why + "); reloading the page");
    webkit_web_view_reload(view);
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Remembers the last press in screen coordinates, with its button and time: the values GTK
    // wants when a press begins a window move or resize. Returning FALSE below still passes the
    // press on to the page.
    w->has_press = true;
    w->press_button = event->button;
    w->press_x = event->x_root;
    w->press_y = event->y_root;
    w->press_time = event->time;
    return FALSE;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->app->quitting_) return FALSE;
    w->app->request_close(*w);
    // TRUE stops GTK's default, which would destroy the window before the page has had its say.
    // request_close may already have destroyed it, so `w` is not used after that call.
    return TRUE;
  }

  static gboolean configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    // configure-event comes for moves as well, so the page is told only when the size differs from
    // the last one.
    if (width != w->last_width || height != w->last_height) {
      w->last_width = width;
      w->last_height = height;
      int scale = gtk_widget_get_scale_factor(widget);
      // GTK sizes are in logical units: 1200 by 800 at scale 2 goes out as 2400 by 1600.
      w->app->deliver(*w, kResized, size_json(width * scale, height * scale));
    }
    return FALSE;
  }

  static void destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkApp* app = w->app;
    // Leaves the list before it is deleted, so a later emit does not meet a dangling pointer.
    app->windows_.erase(std::remove(app->windows_.begin(), app->windows_.end(), w), app->windows_.end());
    delete w;
    if (app->windows_.empty()) gtk_main_quit();
  }
};

// Hands the method, the encoded path and the Range header to serve_local_file and turns its answer
// into a WebKit response. The body is a file slice when the answer carries an open file, or else
// its text from memory.
void GtkApp::serve_local(WebKitURISchemeRequest* request, const char* path) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  LocalFileResponse answer = serve_local_file(LocalFiles::process(), path, method ? method : "GET",
                                              range ? std::optional<std::string_view>(range) : std::nullopt);
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (answer.file) {
    int fd = answer.file->release_at(answer.offset);
    if (fd >= 0) {
      stream = slice_stream_new(fd, answer.offset, answer.length);
      // WebKit gets the slice's length, not the file's: bytes 100 to 199 of a large file give
      // offset 100 and length 100.
      length = static_cast<gint64>(answer.length);
    }
  }
  if (!stream) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    length = static_cast<gint64>(answer.body.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // WebKit takes the type from here to handle the body, while the page's fetch reads the header
    // list, so the type goes into both.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Answers one request of the private scheme: the local-file route first, then the embedded assets,
// then a plain 404. A foreign or unreadable URI falls through to the 404 as well.
void GtkApp::serve(WebKitURISchemeRequest* request) {
  std::optional<Asset> asset;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (is_own_uri(uri)) {
    // The local-file route decodes its path itself: a path text may hold
    // "%2F" and other escapes that must not become separators early.
    GUri* encoded = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (encoded) {
      std::string path = g_uri_get_path(encoded);
      g_uri_unref(encoded);
      if (path.rfind(kLocalFilePrefix, 0) == 0) {
        serve_local(request, path.c_str());
        return;
      }
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed) {
      // Assets are looked up by decoded path, without query or fragment: "/a%20b.html?x=1" asks
      // for "/a b.html".
      asset = setup_.assets(g_uri_get_path(parsed));
      g_uri_unref(parsed);
    }
  }
  // Read before the next line puts a "not found" text in place of a missing asset, after which
  // `asset` is set either way.
  int status = asset ? 200 : 404;
  if (!asset) asset = Asset{"text/plain; charset=utf-8", "not found", {}};
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // The page's fetch() sees only the headers given here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(asset->bytes.size()).c_str());
  if (!asset->content_security_policy.empty()) {
    soup_message_headers_replace(headers, "Content-Security-Policy", asset->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Appends {event, payload} to the window's queue, then lets answer_poll see to a waiting poll.
// Nothing is called inside the page; it fetches its events through the poll branch of on_message.
// While the view shows an address other than the page's own, the event is dropped.
void GtkApp::deliver(Window& w, std::string_view event, const json::Value& payload) {
  if (!is_own_uri(webkit_web_view_get_uri(w.view))) return;
  json::Value message = json::Value::object();
  message.set("event", json::Value::from_string(std::string(event)));
  message.set("payload", payload);
  w.events.push_back(std::move(message));
  w.answer_poll();
}

void GtkApp::request_close(Window& w) {
  // A page that listens decides (it destroys the window or keeps it).
  if (w.listens(kCloseRequested)) {
    deliver(w, kCloseRequested, json::Value::null_value());
  } else {
    // Runs Callbacks::destroy, which deletes `w`, so callers must not touch it afterwards.
    gtk_widget_destroy(w.widget);
  }
}

void GtkApp::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Made before the checks, so a refused message gets a rejection the page can see.
  Reply answer = make_reply(value, reply);
  // The handler is visible to every frame; only the own page's main frame
  // knows the token.
  if (!is_own_uri(webkit_web_view_get_uri(w.view)) || !jsc_value_is_string(value)) {
    answer.reject("call refused: not from this program's page");
    return;
  }
  char* raw = jsc_value_to_string(value);
  json::ParseResult parsed = json::parse(raw ? raw : "");
  g_free(raw);
  // A failed parse leaves no token and is refused by the same test as a wrong one, before the
  // other members are read.
  const json::Value* token = parsed.ok ? parsed.value.find("token") : nullptr;
  if (!token || !token->is_string() || !tokens_equal(token->text, token_)) {
    answer.reject("call refused: not from this program's page");
    return;
  }
  // The page object's wait for events: one at a time, a newer one replaces
  // (and empties) an older one.
  if (const json::Value* poll = parsed.value.find("poll"); poll && poll->is_string() && poll->text == "events") {
    if (!w.poll.answered()) w.poll.resolve(json::Value::array());
    w.poll = std::move(answer);
    // Events may have queued up while no poll was waiting, so the queue is looked at right away.
    w.answer_poll();
    return;
  }
  const json::Value* cmd = parsed.value.find("cmd");
  const json::Value* args = parsed.value.find("args");
  if (!cmd || !cmd->is_string()) {
    answer.reject("malformed call: no command name");
    return;
  }
  // A copy, because the framework path borrows it and the command path moves it into the call.
  json::Value arg_value = args ? *args : json::Value::null_value();
  // Framework calls have dotted names; commands never do.
  if (cmd->text.find('.') != std::string::npos) {
    framework_call(w, cmd->text, arg_value, std::move(answer));
    return;
  }
  // The handle and the window reference are shared pointers, so a command may keep them and go on
  // with its work after this function has returned.
  Invocation call{cmd->text, std::move(arg_value), std::make_shared<WindowHandle>(w.config.label), handle_,
                  std::move(answer)};
  if (!setup_.invoke || !setup_.invoke(call)) {
    // The handler leaves an unknown call untouched, so the reply is still in it to reject.
    call.reply.reject("command " + call.command + " not found");
  }
}

namespace {

// What a dialog must remember until the user answers. The call that opens it returns at once, so
// this lives on the heap, and the response handler deletes it.
struct DialogState {
  Reply reply;
  bool multiple = false;
  bool message = false;
  bool picks_files = false;  // an open dialog for files: the page may then play them
};

void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.is_object() ? args.find("filters") : nullptr;
  if (!filters || !filters->is_array()) return;
  for (const auto& f : filters->items) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    const json::Value* exts = f.find("extensions");
    if (exts && exts->is_array()) {
      for (const auto& e : exts->items) {
        if (!e.is_string()) continue;
        // GTK matches patterns case-sensitively; offer both cases.
        for (bool upper : {false, true}) {
          std::string ext = e.text;
          // "mp4" and "Mp4" both give "*.mp4" and "*.MP4". The ASCII functions ignore the locale,
          // so "i" cannot turn into a letter outside ASCII.
          for (char& c : ext) c = upper ? static_cast<char>(g_ascii_toupper(c)) : static_cast<char>(g_ascii_tolower(c));
          gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

// Shows a native open, folder or save dialog and returns without waiting. The response handler
// sends the reply: null when cancelled, one path text, or a list of them when an open dialog was
// asked for "multiple".
void GtkApp::file_dialog(Window& w, const json::Value& args, bool save, Reply reply) {
  bool directory = !save && bool_arg(args, "directory");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             GTK_WINDOW(w.widget), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  auto* state = new DialogState{std::move(reply), !save && bool_arg(args, "multiple"), false,
                                action == GTK_FILE_CHOOSER_ACTION_OPEN};
  gtk_file_chooser_set_select_multiple(chooser, state->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string default_path = text_arg(args, "defaultPath");
  if (!default_path.empty()) {
    if (save) {
      // A save dialog takes folder and name apart, as the file need not exist yet:
      // "/tmp/out/clip.mp4" starts in "/tmp/out" if that is a folder and proposes "clip.mp4". With
      // the folder missing, the name is still proposed.
      gchar* base = g_path_get_basename(default_path.c_str());
      gchar* dir = g_path_get_dirname(default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      // An existing folder is opened; set_filename would select it inside its parent instead.
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  add_filters(chooser, args);
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* state = static_cast<DialogState*>(data);
                     json::Value result = json::Value::null_value();
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       json::Value list = json::Value::array();
                       for (GSList* l = files; l; l = l->next) {
                         // Entered before the reply goes out, so the page can ask for the file as
                         // soon as it has the path.
                         if (state->picks_files) LocalFiles::process().allow_picked(static_cast<char*>(l->data));
                         list.push(json::Value::from_string(static_cast<char*>(l->data)));
                       }
                       g_slist_free_full(files, g_free);
                       if (state->multiple) result = std::move(list);
                       else if (!list.items.empty()) result = list.items.front();
                     }
                     state->reply.resolve(std::move(result));
                     delete state;
                     // A native dialog is an object of its own, not a widget that GTK keeps, so
                     // the reference from its creation is dropped here.
                     g_object_unref(dialog);
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Shows a message box without blocking; the reply is true for OK or Yes. Cancel, No and closing
// the box answer false.
void GtkApp::message_dialog(Window& w, const json::Value& args, Reply reply) {
  std::string kind = text_arg(args, "kind");
  std::string buttons = text_arg(args, "buttons");
  // An error or warning keeps its look whatever buttons it has. For other kinds the buttons
  // decide: "ok" or none given looks like information, "yesNo" or "okCancel" like a question.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                        : buttons == "ok" || buttons.empty() ? GTK_MESSAGE_INFO
                                                             : GTK_MESSAGE_QUESTION;
  // A question may name its own two buttons; they answer as OK and Cancel.
  const std::string ok_label = text_arg(args, "okLabel");
  const std::string cancel_label = text_arg(args, "cancelLabel");
  // Both labels are needed; with just one, the standard OK and Cancel pair is shown.
  const bool own_buttons = buttons == "okCancel" && !ok_label.empty() && !cancel_label.empty();
  // Own buttons start from an empty set, or the stock pair would stand beside them. An unknown
  // text gets OK alone.
  GtkButtonsType set = own_buttons            ? GTK_BUTTONS_NONE
                       : buttons == "yesNo"    ? GTK_BUTTONS_YES_NO
                       : buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL
                                               : GTK_BUTTONS_OK;
  // The text goes in as the argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.widget), GTK_DIALOG_MODAL, type, set, "%s",
                                             text_arg(args, "message").c_str());
  if (own_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  std::string title = text_arg(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* state = new DialogState{std::move(reply), false, true};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* state = static_cast<DialogState*>(data);
                     state->reply.resolve(
                         json::Value::from_bool(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
                     delete state;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   state);
  gtk_widget_show_all(dialog);
}

// Looks the name up, checks the permission, then runs the body. An unknown name is reported as not
// found whether or not the permission list holds it.
void GtkApp::framework_call(Window& w, const std::string& name, const json::Value& args, Reply reply) {
  const FrameworkBody* body = find_framework_call(name);
  if (!body) {
    reply.reject("framework call " + name + " not found");
    return;
  }
  if (!allowed(name)) {
    reply.reject("framework call " + name + " not allowed on window " + w.config.label);
    return;
  }
  // `reply` is lent to the body, which answers it or moves it on. If it does neither, the reply
  // goes out of scope here and rejects the call.
  FrameworkCall call{*this, w, GTK_WINDOW(w.widget), gtk_widget_get_scale_factor(w.widget), args, reply};
  (*body)(call);
}

void GtkApp::set_icon(GtkWindow* window) {
  if (setup_.config.icon_asset.empty() || !setup_.assets) return;
  auto icon = setup_.assets(setup_.config.icon_asset);
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Set before data is written, so the image is scaled while it is decoded.
  gdk_pixbuf_loader_set_size(loader, 32, 32);
  bool wrote = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()),
                                       icon->bytes.size(), nullptr);
  // A loader must be closed before it is released, even after a failed write.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Without an icon the window simply has none.
  if (pixbuf) gtk_window_set_icon(window, pixbuf);
  // The pixbuf belongs to the loader; the window has taken its own reference.
  g_object_unref(loader);
}

// Builds one window with its view, wires the callbacks and starts loading the page. The script
// must be in the content manager, and the signals connected, before the load starts, or the first
// document would miss them. The Window lives as long as its widget; Callbacks::destroy deletes it.
Result<int> GtkApp::create_window(const WindowConfig& config) {
  auto* w = new Window;
  w->app = this;
  w->config = config;
  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->widget);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_keep_below(win, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_accept_focus(win, config.focusable);
  gtk_window_set_focus_on_map(win, config.focus);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.all_workspaces) gtk_window_stick(win);
  set_icon(win);

  char css[96];
  // Two hex digits a channel: 18, 20, 28 gives #12141C. This colours the window itself, which can
  // be seen before the view has drawn.
  std::snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", config.background.r,
                config.background.g, config.background.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#if !QX_WEB_RECORDER
  switch_off_feature(settings, "MediaRecorder");
#endif
  webkit_settings_set_enable_mock_capture_devices(settings, config.mock_capture_devices);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The null argument names the page's own script world, where the injected script runs as well.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorvex", G_CALLBACK(Callbacks::message), w);
  // write_pretty quotes and escapes the label, and the next line cuts off the outer quotes. The
  // label a"b ends up as a\"b, whose escapes still hold inside a quoted script string.
  std::string quoted_label = json::write_pretty(json::Value::from_string(config.label));
  quoted_label = quoted_label.substr(1, quoted_label.size() - 2);
  // The token goes in first, so a label that happened to contain "@QX_TOKEN@" is left as it is.
  std::string source = replace_all(replace_all(std::string(kPageInterfaceScript), "@QX_TOKEN@", token_),
                                   "@QX_WINDOW@", quoted_label);
  // Top frame only, so inner frames are not given the token; at document start, so the object
  // exists before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                         "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  // WebKit takes channels from 0 to 1: 51 becomes 0.2, 255 becomes 1.
  GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                     config.background.a / 255.0};
  webkit_web_view_set_background_color(w->view, &background);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(Callbacks::create), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(Callbacks::permission), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(Callbacks::context_menu), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Callbacks::load_changed), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(Callbacks::load_failed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Callbacks::web_process_terminated), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(Callbacks::button_press), w);
  g_signal_connect(w->widget, "delete-event", G_CALLBACK(Callbacks::delete_event), w);
  g_signal_connect(w->widget, "configure-event", G_CALLBACK(Callbacks::configure), w);
  // The handlers above share `w` as their data, and this one deletes it. It is tied to the window,
  // whose destruction takes the view along.
  g_signal_connect(w->widget, "destroy", G_CALLBACK(Callbacks::destroy), w);

  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  windows_.push_back(w);

  std::string content_path = config.content;
  if (content_path.empty() || content_path.front() != '/') content_path.insert(content_path.begin(), '/');
  webkit_web_view_load_uri(w->view, (std::string(kPageOrigin) + content_path).c_str());
  // Asked for before the window is shown, so it appears in that state at once.
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.visible) gtk_widget_show_all(w->widget);
  return 0;
}

// Starts GTK and WebKit, opens the windows and runs the loop until it is quit. The order is
// binding: the thread id before on_main is used, the drawing path and media scheme before a web
// process can start, and the page's scheme before a window loads from it.
Result<int> GtkApp::run() {
  g_main_thread = std::this_thread::get_id();
  g_set_prgname(setup_.config.package_name.c_str());
  g_set_application_name(setup_.config.product_name.c_str());
  GError* error = nullptr;
  // Unlike gtk_init, this reports a missing display to the caller instead of ending the program.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error && error->message && *error->message ? error->message : "cannot open display";
    if (error) g_error_free(error);
    return Error{text};
  }
  handle_ = std::make_shared<GtkAppHandle>(this);
  choose_render_path(setup_.rendering);

  WebKitWebsiteDataManager* data = nullptr;
  if (setup_.website_data_dir) {
    std::string base = (*setup_.website_data_dir / "data").string();
    std::string cache = (*setup_.website_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  webkit_website_data_manager_set_itp_enabled(data, FALSE);
  allow_media_scheme();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context_) return Error{"the web view could not be created"};
  // kPageScheme is a string_view, so a temporary std::string supplies the terminating zero; it
  // lives until the call has returned.
  webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), Callbacks::scheme, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  attach_media_extension(context_);

  for (const auto& config : setup_.config.windows) {
    auto created = create_window(config);
    if (!created) return Error{created.error()};
  }
  if (windows_.empty()) return Error{"no window to create"};
  gtk_main();
  // Still 0 unless exit() stored another status; closing the last window by hand does not change
  // it.
  return status_;
}

Result<int> run_webview_app(AppSetup setup) {
  // Lives for the rest of the process: replies and tasks may still refer to
  // it while the process ends.
  auto* app = new GtkApp(std::move(setup));
  return app->run();
}

}  // namespace qx::desktop
