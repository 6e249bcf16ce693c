#include "desktop/app_config.h"

namespace qx::desktop {

AppConfig app_config() {
  AppConfig app;
  app.product_name = "Quorvex";
  // The same text qx-cli prints and the update check compares.
  app.version = "0.11.25";
  app.identifier = "com.kelmora.quorvex";
  app.package_name = "quorvex";

  WindowConfig main;
  main.label = "main";
  main.content = "index.html";
  main.title = "Kelmora - Lapforge · Quorvex Quorvex";
  main.width = 1360;
  main.height = 880;
  main.min_width = 1100;
  main.min_height = 720;
  // The page's background is the same colour, so nothing light flashes
  // before it paints.
  main.background = Rgba{7, 11, 18, 255};
  app.windows.push_back(main);

  app.icon_asset = "/app-icon.svg";

  // State queries and the five window actions; nothing that moves, resizes
  // or restyles the window.
  app.permissions = {
      "window.inner_position", "window.outer_position", "window.inner_size", "window.outer_size",
      "window.scale_factor", "window.current_monitor", "window.primary_monitor",
      "window.available_monitors", "window.monitor_from_point", "window.cursor_position",
      "window.theme", "window.title", "window.labels",
      "window.is_maximized", "window.is_minimized", "window.is_fullscreen", "window.is_focused",
      "window.is_decorated", "window.is_visible", "window.is_enabled", "window.is_resizable",
      "window.is_maximizable", "window.is_minimizable", "window.is_closable",
      "window.is_always_on_top", "window.internal_toggle_maximize",
      "window.minimize", "window.toggle_maximize", "window.close", "window.destroy",
      "window.start_dragging",
      "event.listen", "event.unlisten", "event.emit", "event.emit_to",
      "app.version", "app.identifier", "app.framework_version", "app.bundle_type",
      "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
      "dialog.message", "dialog.open", "dialog.save",
      "media.url", "webview.interruption",
  };
  return app;
}

}  // namespace qx::desktop
