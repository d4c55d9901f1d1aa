// The window found by its title in the tree of the root window, and its pixels read with
// XGetImage, an X error handler in place while the window may not be viewable.
#include "x_window.h"

#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Walks the tree depth first, testing a window before its children, and stops at the first exact
// title match. A window that vanishes meanwhile gives no name and no children, so the walk goes on
// with its siblings.
std::optional<Window> findByTitle(Display* display, Window parent, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, parent, &name) != 0 && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    if (match) {
      return parent;
    }
  }
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (XQueryTree(display, parent, &root, &up, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      found = findByTitle(display, children[i], title);
    }
    XFree(children);
  }
  return found;
}

bool deadlinePassed(Clock::time_point start, double seconds) {
  return std::chrono::duration<double>(Clock::now() - start).count() > seconds;
}

// Set by the handler below when a request fails while it is installed.
bool requestFailed = false;

// Xlib's default handler would end the process. Xlib ignores the value returned here.
int noteFailure(Display* /*display*/, XErrorEvent* /*error*/) {
  requestFailed = true;
  return 0;
}

// The window's pixels, or nothing if the server refuses them because the window is not
// viewable right now.
std::optional<Picture> readPixels(Display* display, const WindowInfo& window) {
  // Errors of earlier requests arrive before the handler is swapped, so they still reach the
  // previous one; the sync after XGetImage does the same for this function's own.
  XSync(display, False);
  requestFailed = false;
  XErrorHandler previous = XSetErrorHandler(noteFailure);
  XImage* image = XGetImage(display, window.id, 0, 0, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (image == nullptr || requestFailed) {
    if (image != nullptr) {
      XDestroyImage(image);
    }
    return std::nullopt;
  }
  Picture picture;
  picture.width = window.width;
  picture.height = window.height;
  picture.pixels.resize(static_cast<std::size_t>(window.width) * window.height);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // The fixed shifts need red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: pixel
      // 0x336699 becomes 0x33, 0x66, 0x99.
      picture.pixels[static_cast<std::size_t>(y) * window.width + x] =
          Rgb{static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
              static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
              static_cast<std::uint8_t>(pixel & image->blue_mask)};
    }
  }
  XDestroyImage(image);
  return picture;
}

// The mapped window with this title, if there is one now. Windows may go away while the
// tree is walked (another program's, or one that a program replaces): the requests about
// them fail, which is no error here.
std::optional<WindowInfo> findMapped(Display* display, const std::string& title) {
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(noteFailure);
  std::optional<WindowInfo> found;
  if (auto id = findByTitle(display, DefaultRootWindow(display), title)) {
    XWindowAttributes attributes;
    // Clears failures left by the walk, so that only requests about the window found can reject
    // it.
    requestFailed = false;
    if (XGetWindowAttributes(display, *id, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      WindowInfo info;
      info.id = *id;
      info.width = attributes.width;
      info.height = attributes.height;
      Window child = 0;
      // The attributes give a position relative to the parent, which may be a window manager's
      // frame; this gives the window's origin on the root.
      XTranslateCoordinates(display, *id, DefaultRootWindow(display), 0, 0, &info.x, &info.y,
                            &child);
      XSync(display, False);
      if (!requestFailed) {
        found = info;
      }
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

}  // namespace

std::optional<WindowInfo> waitForWindow(Display* display, const std::string& title,
                                        double timeoutSeconds) {
  const auto start = Clock::now();
  for (;;) {
    // Looking comes before the deadline check, so even a timeout of zero gets one try.
    if (std::optional<WindowInfo> window = findMapped(display, title)) {
      return window;
    }
    if (deadlinePassed(start, timeoutSeconds)) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Picture captureWindow(Display* display, const WindowInfo& window) {
  const auto start = Clock::now();
  for (;;) {
    if (std::optional<Picture> picture = readPixels(display, window)) {
      return *picture;
    }
    if (deadlinePassed(start, hangSeconds)) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<Picture> waitForDrawing(Display* display, const WindowInfo& window,
                                      double timeoutSeconds) {
  const auto start = Clock::now();
  for (;;) {
    Picture picture = captureWindow(display, window);
    if (measure(picture).coverage > 0) {
      return picture;
    }
    if (deadlinePassed(start, timeoutSeconds)) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void requestClose(Display* display, const WindowInfo& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window.
  XSendEvent(display, window.id, False, NoEventMask, &event);
  // XSendEvent only queues the request; without the flush it could stay in Xlib's buffer while the
  // caller waits for the program to exit.
  XFlush(display);
}
