// The GTK back end's window record and the framework calls a page may make
// of its window (window.*, event.*, app.*, dialog.*, media.url, webview.*):
// one table, built once, each row answering one call name for the calling
// window through what the application offers it. Main thread only; within
// the GTK back end (webview_gtk.cpp) and its table.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/webview/webview.h"
#include "json/json.h"

namespace qx::desktop {

class GtkApp;

// One window with its web view. Lives from creation until GTK destroys it.
struct Window {
  GtkApp* app = nullptr;
  WindowConfig config;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // Listener ids per event of the current document.
  std::map<std::string, std::set<int64_t>> listeners;
  // Events for the page object: they go out as the answer to its waiting
  // poll, the one call only the injected script makes, and wait here while
  // no poll waits.
  std::vector<json::Value> events;
  Reply poll;

  void answer_poll() {
    if (poll.answered() || events.empty()) return;
    json::Value list = json::Value::array();
    for (auto& e : events) list.push(std::move(e));
    events.clear();
    poll.resolve(std::move(list));
  }
  int last_width = 0, last_height = 0;
  // The last end of the web process not yet told to the page: {at (ms since
  // the epoch), reason}; and the recent ends, so a process that cannot stay
  // up is not reloaded forever.
  std::optional<json::Value> interruption;
  std::vector<gint64> process_ends;
  // The last button press on the page, for start dragging.
  bool has_press = false;
  guint press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;

  bool listens(std::string_view event) const {
    auto it = listeners.find(std::string(event));
    return it != listeners.end() && !it->second.empty();
  }
};

// What the calls need of the application.
class FrameworkHost {
 public:
  virtual ~FrameworkHost() = default;
  virtual const AppConfig& app_config() const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void request_close(Window& w) = 0;
  virtual void emit(std::string event, json::Value payload, std::optional<std::string> target = std::nullopt) = 0;
  virtual void file_dialog(Window& w, const json::Value& args, bool save, Reply reply) = 0;
  virtual void message_dialog(Window& w, const json::Value& args, Reply reply) = 0;
  virtual void media_url(const json::Value& args, Reply reply) = 0;
};

// One call: the calling window (with its GTK window and scale factor), the
// page's arguments and the answer.
struct FrameworkCall {
  FrameworkHost& host;
  Window& window;
  GtkWindow* win;
  int scale;
  const json::Value& args;
  Reply& reply;
};

using FrameworkBody = void (*)(FrameworkCall& call);

// The row for `name`; nullptr for a name the framework does not have.
const FrameworkBody* find_framework_call(std::string_view name);

// The JSON forms the calls and the window's events share.
json::Value size_json(int width, int height);
json::Value position_json(int x, int y);
// A text argument; "" when missing or not a text.
std::string text_arg(const json::Value& args, std::string_view key);

}  // namespace qx::desktop
