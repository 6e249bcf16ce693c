#include "desktop/tests/xkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qx::desktop::test {

void press_return(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  KeyCode key = XKeysymToKeycode(d, XK_Return);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
}

}  // namespace qx::desktop::test
