/*
 * Answers the calls a page makes by name: find_framework_call looks the name up, and the function
 * it returns runs on a FrameworkCall holding the window, arguments and reply. Most rows ask GTK or
 * the window's config and resolve the reply at once. The dialog rows and media.url instead move
 * the reply into the host, so the caller's Reply is moved-from once such a row returns. Listener
 * ids, the last button press and the pending interruption live in the Window record and carry over
 * from one call to the next. Sizes and positions reported to the page are GTK's units multiplied
 * by the scale factor.
 */
#include "desktop/webview/framework_calls.h"

namespace qx::desktop {

// Writes the numbers as given; scaling is left to the caller, as window.inner_size does.
json::Value size_json(int width, int height) {
  json::Value v = json::Value::object();
  v.set("width", json::Value::from_int(width));
  v.set("height", json::Value::from_int(height));
  return v;
}

json::Value position_json(int x, int y) {
  json::Value v = json::Value::object();
  v.set("x", json::Value::from_int(x));
  v.set("y", json::Value::from_int(y));
  return v;
}

// The is_object test comes first, so a missing or non-object argument value also ends as "".
// Callers cannot tell an absent key from an empty text: event.listen without "event" files its
// listener under "".
std::string text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  return v && v->is_string() ? v->text : std::string();
}

namespace {

json::Value null_value() { return json::Value::null_value(); }

// GTK gives one position for a window, so its inner and outer positions agree.
void window_position(FrameworkCall& c) {
  // GTK counts in logical pixels, so a window at (100, 50) with scale 2 is reported as (200, 100).
  int x = 0, y = 0;
  gtk_window_get_position(c.win, &x, &y);
  c.reply.resolve(position_json(x * c.scale, y * c.scale));
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// FrameworkBody; a capturing one would not compile here. The keys are views of string literals and
// so stay valid as long as the table. Names must be unique, since a map keeps just one row per
// key.
std::map<std::string_view, FrameworkBody> build_table() {
  return {
      {"window.minimize",
       [](FrameworkCall& c) {
         // This is a request to the window manager, so the null answer says that it was made, not
         // that the window is already minimised.
         gtk_window_iconify(c.win);
         c.reply.resolve(null_value());
       }},
      {"window.toggle_maximize",
       [](FrameworkCall& c) {
         if (gtk_window_is_maximized(c.win))
           gtk_window_unmaximize(c.win);
         else
           gtk_window_maximize(c.win);
         c.reply.resolve(null_value());
       }},
      {"window.internal_toggle_maximize",
       [](FrameworkCall& c) {
         // Unlike window.toggle_maximize, this one respects the config, with the same test that
         // window.is_maximizable reports. When either flag is off, nothing changes and the page
         // still gets null rather than an error.
         if (c.window.config.maximizable && c.window.config.resizable) {
           if (gtk_window_is_maximized(c.win))
             gtk_window_unmaximize(c.win);
           else
             gtk_window_maximize(c.win);
         }
         c.reply.resolve(null_value());
       }},
      {"window.close",
       [](FrameworkCall& c) {
         // Answered before the close is requested, so the reply does not depend on what the host
         // then does with the window.
         c.reply.resolve(null_value());
         c.host.request_close(c.window);
       }},
      {"window.destroy",
       [](FrameworkCall& c) {
         // The order matters: the Window record lives only until GTK destroys the widget, so
         // nothing of c.window may be used after the destroy. This path does not go through the
         // host's request_close.
         c.reply.resolve(null_value());
         gtk_widget_destroy(c.window.widget);
       }},
      {"window.start_dragging",
       [](FrameworkCall& c) {
         // GTK needs the button, position and time of the press that begins a drag, and the call's
         // arguments don't supply them, so the recorded press is used. The casts drop fractions:
         // 120.7 becomes 120. With no press recorded, no drag starts and the answer is still null.
         if (c.window.has_press) {
           gtk_window_begin_move_drag(c.win, static_cast<gint>(c.window.press_button),
                                      static_cast<gint>(c.window.press_x), static_cast<gint>(c.window.press_y),
                                      c.window.press_time);
         }
         c.reply.resolve(null_value());
       }},
      {"window.is_maximized",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_window_is_maximized(c.win))); }},
      {"window.is_minimized",
       [](FrameworkCall& c) {
         // A widget has no GdkWindow until it is realized; the null test then makes the answer
         // false. The && also turns the masked state bit into a plain bool.
         GdkWindow* gdk = gtk_widget_get_window(c.window.widget);
         c.reply.resolve(json::Value::from_bool(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)));
       }},
      {"window.is_fullscreen",
       [](FrameworkCall& c) {
         GdkWindow* gdk = gtk_widget_get_window(c.window.widget);
         c.reply.resolve(json::Value::from_bool(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)));
       }},
      {"window.is_focused",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_window_is_active(c.win))); }},
      {"window.is_decorated",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_window_get_decorated(c.win))); }},
      {"window.is_visible",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_widget_get_visible(c.window.widget))); }},
      {"window.is_enabled",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_widget_get_sensitive(c.window.widget))); }},
      {"window.is_resizable",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_window_get_resizable(c.win))); }},
      {"window.is_maximizable",
       [](FrameworkCall& c) {
         c.reply.resolve(json::Value::from_bool(c.window.config.maximizable && c.window.config.resizable));
       }},
      {"window.is_minimizable",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(c.window.config.minimizable)); }},
      {"window.is_closable",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(gtk_window_get_deletable(c.win))); }},
      {"window.is_always_on_top",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(c.window.config.always_on_top)); }},
      {"window.inner_size",
       [](FrameworkCall& c) {
         // Measures the web view alone, while window.outer_size asks for the size of the GTK
         // window. A view of 800 by 600 at scale 2 gives 1600 by 1200.
         GtkAllocation a;
         gtk_widget_get_allocation(GTK_WIDGET(c.window.view), &a);
         c.reply.resolve(size_json(a.width * c.scale, a.height * c.scale));
       }},
      {"window.outer_size",
       [](FrameworkCall& c) {
         int width = 0, height = 0;
         gtk_window_get_size(c.win, &width, &height);
         c.reply.resolve(size_json(width * c.scale, height * c.scale));
       }},
      {"window.inner_position", window_position},
      {"window.outer_position", window_position},
      {"window.scale_factor", [](FrameworkCall& c) { c.reply.resolve(json::Value::from_float(c.scale)); }},
      {"window.title",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_string(gtk_window_get_title(c.win) ?: "")); }},
      {"window.theme",
       [](FrameworkCall& c) {
         // Must be a gboolean, which is int-sized: g_object_get writes through the pointer, and a
         // C++ bool would be too small for it.
         gboolean dark = FALSE;
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
         c.reply.resolve(json::Value::from_string(dark ? "dark" : "light"));
       }},
      {"window.labels",
       [](FrameworkCall& c) {
         json::Value list = json::Value::array();
         for (const std::string& label : c.host.window_labels()) list.push(json::Value::from_string(label));
         c.reply.resolve(std::move(list));
       }},
      // Present in the framework, granted to no page of this program.
      {"window.set_size",
       [](FrameworkCall& c) {
         const json::Value* width = c.args.find("width");
         const json::Value* height = c.args.find("height");
         // Both values must be numbers, or the size stays as it is and the answer is still null.
         // Fractions are cut off, so 800.9 becomes 800.
         if (width && height && width->is_number() && height->is_number()) {
           gtk_window_resize(c.win, static_cast<int>(width->number), static_cast<int>(height->number));
         }
         c.reply.resolve(null_value());
       }},
      {"window.set_title",
       [](FrameworkCall& c) {
         gtk_window_set_title(c.win, text_arg(c.args, "title").c_str());
         c.reply.resolve(null_value());
       }},
      {"event.listen",
       [](FrameworkCall& c) {
         const json::Value* id = c.args.find("id");
         // The ids form a set, so listening twice with one id counts once. A missing or
         // non-numeric id is stored as 0.
         c.window.listeners[text_arg(c.args, "event")].insert(id && id->is_number() ? static_cast<int64_t>(id->number)
                                                                                    : 0);
         c.reply.resolve(null_value());
       }},
      {"event.unlisten",
       [](FrameworkCall& c) {
         const json::Value* id = c.args.find("id");
         auto it = c.window.listeners.find(text_arg(c.args, "event"));
         // Without a numeric id nothing is removed, so an entry stored as 0 goes only when id 0 is
         // given. With ids 3 and 4, removing 3 leaves {4}; removing 4 leaves an empty set in the
         // map, which Window::listens treats as no listener.
         if (it != c.window.listeners.end() && id && id->is_number())
           it->second.erase(static_cast<int64_t>(id->number));
         c.reply.resolve(null_value());
       }},
      {"event.emit",
       [](FrameworkCall& c) {
         const json::Value* payload = c.args.find("payload");
         // A missing payload is sent as JSON null, and the target keeps its default of nullopt.
         c.host.emit(text_arg(c.args, "event"), payload ? *payload : null_value());
         c.reply.resolve(null_value());
       }},
      {"event.emit_to",
       [](FrameworkCall& c) {
         const json::Value* payload = c.args.find("payload");
         // A missing "target" arrives at the host as an empty text, not as the nullopt that
         // event.emit passes.
         c.host.emit(text_arg(c.args, "event"), payload ? *payload : null_value(), text_arg(c.args, "target"));
         c.reply.resolve(null_value());
       }},
      {"app.version", [](FrameworkCall& c) { c.reply.resolve(json::Value::from_string(c.host.app_config().version)); }},
      {"app.name",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_string(c.host.app_config().product_name)); }},
      {"app.identifier",
       [](FrameworkCall& c) { c.reply.resolve(json::Value::from_string(c.host.app_config().identifier)); }},
      {"app.framework_version",
       [](FrameworkCall& c) {
         // These functions report the library loaded at run time, which can differ from the
         // headers the program was built with.
         c.reply.resolve(json::Value::from_string("webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
                                                  std::to_string(webkit_get_minor_version()) + "." +
                                                  std::to_string(webkit_get_micro_version())));
       }},
      {"app.bundle_type", [](FrameworkCall& c) { c.reply.resolve(json::Value::from_string("deb")); }},
      {"app.supports_multiple_windows", [](FrameworkCall& c) { c.reply.resolve(json::Value::from_bool(false)); }},
      // The program registers no application listeners of its own.
      {"app.register_listener", [](FrameworkCall& c) { c.reply.resolve(null_value()); }},
      {"app.remove_listener", [](FrameworkCall& c) { c.reply.resolve(null_value()); }},
      {"dialog.open", [](FrameworkCall& c) { c.host.file_dialog(c.window, c.args, false, std::move(c.reply)); }},
      {"dialog.save", [](FrameworkCall& c) { c.host.file_dialog(c.window, c.args, true, std::move(c.reply)); }},
      {"dialog.message", [](FrameworkCall& c) { c.host.message_dialog(c.window, c.args, std::move(c.reply)); }},
      {"media.url", [](FrameworkCall& c) { c.host.media_url(c.args, std::move(c.reply)); }},
      {"webview.interruption",
       [](FrameworkCall& c) {
         // Each interruption is told once. Moving the value out leaves the optional engaged, so
         // without the reset the next call would answer with a moved-from value instead of null.
         c.reply.resolve(c.window.interruption ? std::move(*c.window.interruption) : null_value());
         c.window.interruption.reset();
       }},
  };
}

}  // namespace

// The table is built on the first lookup and never changed, so the returned pointer stays valid
// until the program's statics are destroyed. Names match exactly, letter case included, and the
// caller must test for nullptr before calling through the result.
const FrameworkBody* find_framework_call(std::string_view name) {
  static const std::map<std::string_view, FrameworkBody> table = build_table();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace qx::desktop
