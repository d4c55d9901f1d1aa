// Looks at a top-level window on the X server the way a user sees it: its title,
// place, size and the pixels on screen.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "picture.h"

struct WindowInfo {
  Window id = 0;
  int x = 0, y = 0;  // on the root window
  int width = 0, height = 0;
};

// Waits up to the timeout for a window with this title to be mapped.
std::optional<WindowInfo> waitForWindow(Display* display, const std::string& title,
                                        double timeoutSeconds);

// The window's pixels as they are on screen now. The server refuses the pixels of a window
// that is not viewable at that moment; rather than end the test on that X error, this
// waits for the window to show again, up to hangSeconds, and gives an empty picture if it
// does not.
Picture captureWindow(Display* display, const WindowInfo& window);

// Waits up to the timeout for the window to show something other than black.
std::optional<Picture> waitForDrawing(Display* display, const WindowInfo& window,
                                      double timeoutSeconds);

// Asks the window to close as a window manager does when the user clicks its close
// button: a WM_DELETE_WINDOW client message.
void requestClose(Display* display, const WindowInfo& window);
