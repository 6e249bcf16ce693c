#include "desktop/tests/xkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qx::desktop::test {

namespace {
int ignore_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

void press_return(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  // The window may be gone already (the previous press answered it); Xlib's
  // default handler would end the test process over that.
  XErrorHandler previous = XSetErrorHandler(ignore_error);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  KeyCode key = XKeysymToKeycode(d, XK_Return);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
}

}  // namespace qx::desktop::test
