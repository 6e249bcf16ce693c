/*
 * Runs openbox on the test display and inspects and steers its windows over a separate Xlib
 * connection. start() has to succeed first, because the queries and requests go through the
 * connection it opens. Queries search the window tree from the root or read properties that the
 * manager keeps on a client. Minimise and maximise are only messages to the manager, which acts in
 * its own time, so a caller polls iconic() or maximized() afterwards.
 */
#include "desktop/tests/xwm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <thread>

namespace qx::desktop::test {

namespace {

// Windows can vanish between being listed and being queried; Xlib's default handler would end the
// process on the resulting BadWindow.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The window's 32-bit property items, empty when it has none.
std::vector<long> items32(Display* d, ::Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // The length 1024 counts 32-bit units, not bytes. A window that is gone gives a status other
  // than Success and so an empty result.
  if (XGetWindowProperty(d, w, atom, 0, 1024, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    // Xlib hands format 32 data over as an array of long, even where long has 64 bits, so the cast
    // must not be to a 32-bit type.
    if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return out;
}

std::string title_of(Display* d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // Asking for UTF8_STRING means a title stored under another type comes back with no bytes, which
  // reads as an empty title.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False, utf8, &actual, &format,
                         &count, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// Depth-first over the tree; stops at the first window `match` accepts.
::Window search(Display* d, ::Window from, const std::function<bool(::Window)>& match) {
  if (match(from)) return from;
  ::Window root, parent;
  ::Window* children = nullptr;
  unsigned int count = 0;
  ::Window found = 0;
  // The query fails for a window destroyed during the walk; that branch then counts as having no
  // match and the search goes on with its siblings.
  if (XQueryTree(d, from, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = search(d, children[i], match);
    if (children) XFree(children);
  }
  return found;
}

// The event is sent to the root while its window field names the target: the manager holds the
// redirect mask there and receives it. The flush sends the message but does not wait for any
// effect.
void send_to_root(Display* d, ::Window w, const char* type, long a, long b, long c) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(d);
}

}  // namespace

WindowManager::WindowManager(const XServer& x) : env_(x.env({})) {
  for (const auto& entry : env_) {
    // The prefix is 8 characters long, so "DISPLAY=:99" gives ":99".
    if (entry.rfind("DISPLAY=", 0) == 0) display_ = entry.substr(8);
  }
}

WindowManager::~WindowManager() {
  if (connection_) XCloseDisplay(connection_);
  if (process_) process_->terminate();
}

bool WindowManager::start() {
  connection_ = XOpenDisplay(display_.c_str());
  if (!connection_) {
    error_ = "cannot connect to " + display_;
    return false;
  }
  // The handler applies to the whole process and stays in place after start() returns, covering
  // the later queries too.
  XSetErrorHandler(ignore_error);
  process_ = std::make_unique<Process>();
  if (!process_->start({"openbox", "--sm-disable"}, env_)) {
    error_ = "openbox could not be started (is the openbox package installed?)";
    return false;
  }
  // A manager announces itself on the root window once it runs.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (!items32(connection_, DefaultRootWindow(connection_), "_NET_SUPPORTING_WM_CHECK").empty()) return true;
    // This wait is also the polling interval: it gives openbox up to 100 ms per round and notices
    // at once when it has exited.
    if (process_->wait(Clock::now() + std::chrono::milliseconds(100))) {
      error_ = "openbox ended at start: " + process_->err();
      return false;
    }
  }
  error_ = "openbox did not take the screen in 20 s: " + process_->err();
  return false;
}

// Titles must match exactly. The tree is searched again every 100 ms, and a deadline already past
// gives nullopt without a search.
std::optional<unsigned long> WindowManager::find_client(const std::string& title, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    XSync(connection_, False);
    ::Window w = search(connection_, DefaultRootWindow(connection_),
                        [&](::Window c) { return title_of(connection_, c) == title; });
    if (w) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Looks for the id in the tree instead of querying it, so a stale id causes no X error. An
// unmapped window still counts as existing.
bool WindowManager::exists(unsigned long id) {
  XSync(connection_, False);
  return search(connection_, DefaultRootWindow(connection_), [&](::Window c) { return c == id; }) != 0;
}

std::optional<WindowManager::Placement> WindowManager::placement(unsigned long id) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(connection_, id, &attrs)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child;
  // The attributes give a position relative to the parent, which is the frame for a managed
  // window. Translating the client's own origin gives screen coordinates: a borderless client at
  // (1, 20) in a frame whose inside starts at (100, 50) is at (101, 70).
  XTranslateCoordinates(connection_, id, DefaultRootWindow(connection_), 0, 0, &x, &y, &child);
  return Placement{x, y, attrs.width, attrs.height};
}

bool WindowManager::iconic(unsigned long id) {
  // The first item of WM_STATE is the state; a window without the property counts as not iconic.
  auto state = items32(connection_, id, "WM_STATE");
  return !state.empty() && state[0] == IconicState;
}

bool WindowManager::maximized(unsigned long id) {
  const long vert = static_cast<long>(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  const long horz = static_cast<long>(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  bool v = false, h = false;
  for (long a : items32(connection_, id, "_NET_WM_STATE")) {
    v = v || a == vert;
    h = h || a == horz;
  }
  // A window maximised in one direction only does not count.
  return v && h;
}

void WindowManager::request_minimize(unsigned long id) {
  send_to_root(connection_, id, "WM_CHANGE_STATE", IconicState, 0, 0);
}

void WindowManager::request_maximize(unsigned long id) {
  // Both atoms travel in one message, so the two directions change together. Adding, unlike
  // toggling, leaves a window that is already maximised as it is.
  send_to_root(connection_, id, "_NET_WM_STATE", 1 /* add */,
               static_cast<long>(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
               static_cast<long>(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)));
}

void WindowManager::click(unsigned long id, int x, int y) {
  auto at = placement(id);
  if (!at) return;
  // The pointer has to move first, since a button event happens wherever the pointer is. With the
  // window at (101, 70), a click at (10, 5) lands on (111, 75), and whichever window is on top
  // there gets it.
  XTestFakeMotionEvent(connection_, DefaultScreen(connection_), at->x + x, at->y + y, CurrentTime);
  XTestFakeButtonEvent(connection_, 1, True, CurrentTime);
  XTestFakeButtonEvent(connection_, 1, False, CurrentTime);
  // Returns once the server has processed the events, not once the program has reacted to them.
  XSync(connection_, False);
}

}  // namespace qx::desktop::test
