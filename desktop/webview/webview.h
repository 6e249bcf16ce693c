// The desktop web-view application framework: one window per configured
// entry, each hosting a web view that shows the embedded page from a private,
// secure URI scheme, with a page interface object injected at document start
// in the main frame. Through that object the page invokes the program's
// commands by name with a JSON object of arguments (a promise of a JSON value
// or a rejection text), listens to and emits events, makes the window,
// application and dialog calls its permission list grants, and learns the
// version. This header is the framework as the program sees it; one back end
// implements it (webview_gtk.cpp on GTK 3 and WebKitGTK; a WebView2 back end
// would implement the same functions).
//
// Threads: the event loop and every invoke handler call run on the main
// thread. A Reply, AppHandle::emit and AppHandle::exit may be used from any
// thread; the framework delivers them on the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app_config.h"
#include "desktop/bodies/render_path.h"
#include "json/json.h"
#include "base/result.h"

namespace qx::desktop {

// A call's answer: a JSON value, or the text the page's promise rejects with.
using CallOutcome = Result<json::Value>;

// Where the answer of one call goes; answered exactly once. Move-only. One
// that goes away unanswered rejects the call ("no answer"), so the page never
// waits forever; a second answer is dropped with a developer line.
class Reply {
 public:
  using Sink = std::function<void(CallOutcome)>;
  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(CallOutcome outcome);
  void resolve(json::Value value) { send(CallOutcome(std::move(value))); }
  void reject(std::string text) { send(CallOutcome(Error{std::move(text)})); }
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// The window a call came from.
class WindowRef {
 public:
  virtual ~WindowRef() = default;
  virtual std::string label() const = 0;
  // How many web views the window holds (the program's one window: 1).
  virtual size_t webview_count() const = 0;
};

// What a command may ask of the running application, from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // An event to every window's page, e.g. "update://progress".
  virtual void emit(const std::string& event, json::Value payload) = 0;
  // Closes the windows, ends the event loop and the program with `status`.
  virtual void exit(int status) = 0;
};

// One command call from the page.
struct Invocation {
  std::string command;
  json::Value args;                    // the argument object as the page sent it
  std::shared_ptr<WindowRef> window;   // null outside a window
  std::shared_ptr<AppHandle> app;      // null outside a running application
  Reply reply;
};

// Handles a call: false only for a name it does not know (the call is left
// untouched and the framework rejects it as not found); true when it took the
// call, whose reply it answers now or hands on.
using InvokeHandler = std::function<bool(Invocation& call)>;

struct Asset {
  std::string mime;
  std::string bytes;
  // Sent as the Content-Security-Policy header; "" sends none.
  std::string content_security_policy;
};
// The content of an embedded page path ("/index.html"); nullopt: not found.
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

struct AppSetup {
  AppConfig config;
  InvokeHandler invoke;
  AssetLookup assets;
  // Where the page's local storage and caches persist; nullopt keeps nothing.
  std::optional<std::filesystem::path> website_data_dir;
  // How the web engine draws; decided once before the web view starts.
  RenderSetting rendering;
};

// The page's origin: the private scheme's only host.
inline constexpr std::string_view kPageScheme = "quorvex";
inline constexpr std::string_view kPageOrigin = "quorvex://localhost";

// Creates the event loop on the calling (main) thread and the configured
// windows, then runs until the program ends. Answers the exit status, or the
// framework's error text when it could not start (no display, no web view).
Result<int> run_webview_app(AppSetup setup);

}  // namespace qx::desktop
