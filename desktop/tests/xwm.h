// A window manager (Debian's openbox) on the test's X server, and what the
// tests ask of a managed window: find it under its frame, where it sits on the
// screen, its state, the manager's minimise and maximise, and pointer clicks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/tests/test_support.h"
#include "desktop/tests/xdisplay.h"

typedef struct _XDisplay Display;

namespace qx::desktop::test {

class WindowManager {
 public:
  explicit WindowManager(const XServer& x);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts openbox and waits (bounded) until it manages the screen; false
  // (with the reason in error()) when it cannot.
  bool start();
  const std::string& error() const { return error_; }

  // A client window anywhere in the tree (managed windows sit in frames).
  std::optional<unsigned long> find_client(const std::string& title, Clock::time_point deadline);
  bool exists(unsigned long id);
  struct Placement {
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
  };
  std::optional<Placement> placement(unsigned long id);
  bool iconic(unsigned long id);       // ICCCM WM_STATE
  bool maximized(unsigned long id);    // both _NET_WM_STATE_MAXIMIZED atoms
  void request_minimize(unsigned long id);
  void request_maximize(unsigned long id);
  // A left click at a point of the window, through XTest.
  void click(unsigned long id, int x, int y);

 private:
  std::vector<std::string> env_;
  std::string display_;
  Display* connection_ = nullptr;
  std::unique_ptr<Process> process_;
  std::string error_;
};

}  // namespace qx::desktop::test
