// A private display server for the tests that need one, so none relies on one being there:
// Xvfb, or with LUMADEL_TEST_DISPLAY=weston a Wayland compositor, Weston's headless backend,
// which the program reaches through XWayland as it would in a Wayland desktop session.
// Rendering goes to Mesa's llvmpipe.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// Starts the server once per process on a free display number and points DISPLAY at it,
// with Mesa set to render in software. Later calls return the same display name. An Xvfb
// gets `xvfbOptions` besides its own (["-extension", "GLX"]: a display without GLX).
const std::string& startVirtualDisplay(const std::vector<std::string>& xvfbOptions = {});

// Whether this connection leads to the server started above (for Weston, to its XWayland)
// and to no other that holds the same display number.
bool reachesOwnServer(Display* display);

// Ends the server started above, as when the X server (or the compositor and with it
// XWayland) goes away under a client. A later start makes a new one.
void stopVirtualDisplay();
