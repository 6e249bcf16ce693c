// A private X server for the window tests (Xvfb through xvfb-run) and what
// the tests ask of it: find a top-level window by title, read its geometry,
// size hints and decorations, ask it to close like a window manager would,
// resize it, and take a PNG screenshot.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/test_support.h"

typedef struct _XDisplay Display;

namespace qx::desktop::test {

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts a 1600×1000 screen (or one of the given size); false (with the
  // reason in error()) when it cannot.
  bool start(int width = 1600, int height = 1000);
  void stop();
  const std::string& error() const { return error_; }

  // This process's environment for a program on this display.
  std::vector<std::string> env(const std::vector<std::pair<std::string, std::optional<std::string>>>& extra) const;

  struct Window {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int min_width = 0, min_height = 0;  // 0 when no minimum is set
    std::string title;
    bool undecorated = false;  // the Motif hints ask for no decorations
    int icon_size = 0;         // width of the first _NET_WM_ICON picture
  };
  // Waits (bounded) for a viewable top-level window with that title.
  std::optional<Window> find_window(const std::string& title, Clock::time_point deadline);
  std::optional<Window> describe(unsigned long id);
  bool exists(unsigned long id);
  // What a window manager sends for the close button.
  void request_close(unsigned long id);
  void resize(unsigned long id, int width, int height);
  // Distinct colours in the window's picture (a painted page has many).
  size_t colour_count(unsigned long id);
  bool screenshot(unsigned long id, const std::string& png_path);

 private:
  bool start_once(int width, int height);
  std::unique_ptr<Process> process_;
  std::string display_, xauthority_, error_;
  long command_pid_ = -1;
  Display* connection_ = nullptr;
};

}  // namespace qx::desktop::test
