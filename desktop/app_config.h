// The program's fixed description of itself for the web-view framework: its
// identity, the one window that hosts the page, the icon and the framework
// calls the page may make. Constant data; nothing is read from disk or the
// environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::desktop {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string content;  // the embedded page path the web view opens
  std::string title;    // for the taskbar and the window switcher
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // no maximum size
  bool center = true;
  bool decorations = false;  // the page draws its own title bar
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool visible = true, focus = true, focusable = true;
  bool shadow = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false, browser_extensions = false, devtools = false;
  // The web view's own simulated cameras instead of the real ones (the window tests).
  bool mock_capture_devices = false;
  Rgba background;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  // The embedded drawing the window icon is rendered from.
  std::string icon_asset;
  // Framework calls ("window.minimize", "event.listen", ...) the page may
  // make; the framework refuses every other one.
  std::vector<std::string> permissions;
};

// The configuration of quorvex.
AppConfig app_config();

}  // namespace qx::desktop
