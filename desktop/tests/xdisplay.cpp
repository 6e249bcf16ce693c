/*
 * Runs a virtual X server for one test and acts on its windows as an ordinary Xlib client.
 * Starting launches xvfb-run with a small shell command, whose three printed lines give the
 * display, the authority file and the process to signal at the end. All window calls share the one
 * connection opened from these, so they need a successful start before them and no stop in
 * between. Window ids come from the title search and are then handed to the calls that describe,
 * close, resize or picture a window.
 */
#include "desktop/tests/xdisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace qx::desktop::test {

namespace {

// Copies a window property into a vector, so callers have no Xlib memory to free. An empty
// optional means that the property could not be read; callers that index into the data check the
// item count first.
std::optional<std::vector<unsigned char>> property(Display* d, ::Window w, const char* name, Atom type,
                                                   int* format_out = nullptr, unsigned long* items_out = nullptr) {
  // True asks only for an atom that already exists. If nobody on this server has ever used the
  // name, no window can have the property.
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in units of 32 bits, so 1 << 20 reads at most 4 MiB. False leaves the
  // property in place.
  if (XGetWindowProperty(d, w, atom, 0, 1 << 20, False, type, &actual, &format, &items, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  // Xlib hands out items of format 32 as C longs, whatever their size. With 8-byte longs, 3 items
  // take 24 bytes, and describe can read the copy as an array of long.
  size_t unit = format == 32 ? sizeof(long) : format / 8;
  std::vector<unsigned char> bytes(data, data + items * unit);
  XFree(data);
  if (format_out) *format_out = format;
  if (items_out) *items_out = items;
  return bytes;
}

}  // namespace

XServer::~XServer() { stop(); }

bool XServer::start(int width, int height) {
  // xvfb-run -a picks the first free display number; runs started at the
  // same moment can pick the same one, and the loser fails. Try again then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_once(width, height)) return true;
    stop();
    // The pauses grow from 200 ms to 500, 800, 1100 and 1400 ms, which spreads out runs that
    // collided.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 300 * attempt));
  }
  return false;
}

bool XServer::start_once(int width, int height) {
  const std::string screen = "-screen 0 " + std::to_string(width) + "x" + std::to_string(height) + "x24 -nolisten tcp";
  // The order of the echoes is the order of the reads below. exec replaces the shell with sleep
  // under the same process id, so $$ names the process that stop signals; the server ends by
  // itself after 900 seconds at the latest.
  const std::vector<std::string> argv = {
      "xvfb-run", "-a", "-s", screen, "sh", "-c",
      "echo \"$DISPLAY\"; echo \"$XAUTHORITY\"; echo $$; exec sleep 900"};
  process_ = std::make_unique<Process>();
  if (!process_->start(argv, environment_with({}))) {
    error_ = "xvfb-run could not be started (is the xvfb package installed?)";
    return false;
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto display = process_->read_line(deadline);
  auto auth = process_->read_line(deadline);
  auto pid = process_->read_line(deadline);
  if (!display || !auth || !pid) {
    error_ = "xvfb-run gave no display: " + process_->err();
    return false;
  }
  display_ = *display;
  xauthority_ = *auth;
  // Text that is not a number gives 0, and stop signals only ids above 0; kill with 0 would hit
  // the test's own process group.
  command_pid_ = std::atol(pid->c_str());
  // Xlib reads the authority file from the environment.
  ::setenv("XAUTHORITY", xauthority_.c_str(), 1);
  connection_ = XOpenDisplay(display_.c_str());
  if (!connection_) {
    error_ = "cannot connect to " + display_;
    return false;
  }
  return true;
}

// Every field is reset once handled, so a second call, such as the destructor's after a failed
// start, does nothing more.
void XServer::stop() {
  // The connection has to go before the server does: when Xlib loses its server, its default
  // handler exits the whole test program.
  if (connection_) {
    XCloseDisplay(connection_);
    connection_ = nullptr;
  }
  // Ending the command lets xvfb-run stop the server and remove its files.
  if (command_pid_ > 0) ::kill(static_cast<pid_t>(command_pid_), SIGTERM);
  command_pid_ = -1;
  if (process_ && !process_->wait(Clock::now() + std::chrono::seconds(10))) process_->terminate();
  process_.reset();
}

std::vector<std::string> XServer::env(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& extra) const {
  auto changes = extra;
  changes.push_back({"DISPLAY", display_});
  changes.push_back({"XAUTHORITY", xauthority_});
  changes.push_back({"WAYLAND_DISPLAY", std::nullopt});
  return environment_with(changes);
}

std::optional<XServer::Window> XServer::describe(unsigned long id) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(connection_, id, &attrs)) return std::nullopt;
  Window w;
  w.id = id;
  w.x = attrs.x;
  w.y = attrs.y;
  w.width = attrs.width;
  w.height = attrs.height;
  Atom utf8 = XInternAtom(connection_, "UTF8_STRING", False);
  if (auto name = property(connection_, id, "_NET_WM_NAME", utf8)) w.title.assign(name->begin(), name->end());
  XSizeHints hints;
  long supplied = 0;
  // The minimum fields hold something meaningful only when PMinSize is set; otherwise they stay 0
  // in w.
  if (XGetWMNormalHints(connection_, id, &hints, &supplied) && (hints.flags & PMinSize)) {
    w.min_width = hints.min_width;
    w.min_height = hints.min_height;
  }
  unsigned long items = 0;
  if (auto motif = property(connection_, id, "_MOTIF_WM_HINTS", AnyPropertyType, nullptr, &items);
      motif && items >= 3) {
    const long* v = reinterpret_cast<const long*>(motif->data());
    // The Motif hints begin with flags, functions and decorations. Bit 2 of the flags says that
    // the decorations field counts, so {2, 0, 0} means undecorated, while {0, 0, 0} does not.
    w.undecorated = (v[0] & 2) && v[2] == 0;
  }
  if (auto icon = property(connection_, id, "_NET_WM_ICON", XA_CARDINAL, nullptr, &items); icon && items >= 2) {
    // The icon data starts with width and height, followed by the pixels, so the first item is the
    // width.
    w.icon_size = static_cast<int>(reinterpret_cast<const long*>(icon->data())[0]);
  }
  return w;
}

std::optional<XServer::Window> XServer::find_window(const std::string& title, Clock::time_point deadline) {
  // The window tree is read afresh every 100 ms. A deadline that has already passed gives no look
  // at all.
  while (Clock::now() < deadline) {
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XSync(connection_, False);
    if (XQueryTree(connection_, DefaultRootWindow(connection_), &root_return, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(connection_, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        auto w = describe(children[i]);
        if (w && w->title == title) {
          XFree(children);
          return w;
        }
      }
      if (children) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

bool XServer::exists(unsigned long id) {
  XSync(connection_, False);
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  // The id is searched among the root's children instead of being queried directly, because a
  // request on a destroyed window raises an X error whose default handler ends the process.
  if (XQueryTree(connection_, DefaultRootWindow(connection_), &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) found = found || children[i] == id;
    if (children) XFree(children);
  }
  return found;
}

void XServer::request_close(unsigned long id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. That program decides what to do, so it may also refuse to close.
  XSendEvent(connection_, id, False, NoEventMask, &event);
  XFlush(connection_);
}

void XServer::resize(unsigned long id, int width, int height) {
  XResizeWindow(connection_, id, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(connection_);
}

size_t XServer::colour_count(unsigned long id) {
  auto w = describe(id);
  if (!w) return 0;
  XImage* image = XGetImage(connection_, id, 0, 0, w->width, w->height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  // Every fourth pixel in both directions is enough: 1360×880 gives 340 × 220 = 74800 samples. A
  // window that cannot be read counts as 0 colours, so a waiting loop just tries again.
  for (int y = 0; y < w->height; y += 4) {
    for (int x = 0; x < w->width; x += 4) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size();
}

bool XServer::screenshot(unsigned long id, const std::string& png_path) {
  auto w = describe(id);
  if (!w) return false;
  XImage* image = XGetImage(connection_, id, 0, 0, w->width, w->height, AllPlanes, ZPixmap);
  if (!image) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w->width, w->height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < w->height; ++y) {
    for (int x = 0; x < w->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Rows in the pixbuf may be padded, so the offset uses the stride and not three times the
      // width.
      guchar* out = pixels + y * stride + x * 3;
      // The shifts fit the usual layout of the 24-bit screen that start_once asks for, with red on
      // top: 0x336699 becomes 0x33, 0x66, 0x99.
      out[0] = static_cast<guchar>((p & image->red_mask) >> 16);
      out[1] = static_cast<guchar>((p & image->green_mask) >> 8);
      out[2] = static_cast<guchar>(p & image->blue_mask);
    }
  }
  XDestroyImage(image);
  bool ok = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

}  // namespace qx::desktop::test
