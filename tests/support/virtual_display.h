// A private display server for the tests that need one, so none relies on one being there:
// Xvfb, or with LUMADEL_TEST_DISPLAY=weston a Wayland compositor, Weston's headless backend,
// which the program reaches through XWayland as it would in a Wayland desktop session.
// Rendering goes to Mesa's llvmpipe.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// Starts the server once per process on a free display number and points DISPLAY at it
// (and LUMADEL_XVFB_PID at an Xvfb's process), with Mesa set to render in software. Later calls
// return the same display name. An Xvfb gets `xvfbOptions` besides its own (["-extension", "GLX"]:
// a display without GLX).
const std::string& startVirtualDisplay(const std::vector<std::string>& xvfbOptions = {});

// Whether this connection leads to the server started above (for Weston, to its XWayland)
// and to no other that holds the same display number.
bool reachesOwnServer(Display* display);

// Ends the server started above, as when the X server (or the compositor and with it
// XWayland) goes away under a client. A later start makes a new one.
void stopVirtualDisplay();

// Held while a server of the tests looks for a free display number and takes it, so that
// no other holder, in this process or another, looks or takes meanwhile: two of them never
// pick the same number, and none puts something on a number that another saw free and is
// taking. An exclusive advisory lock on the socket folder, which changes nothing there; its
// descriptor is closed on exec, so no server holds it. startVirtualDisplay takes it itself:
// a holder must not call it. A test that puts a stand-in for another server on a free
// number holds it too.
class DisplayNumberLock {
 public:
  DisplayNumberLock();
  ~DisplayNumberLock();
  DisplayNumberLock(const DisplayNumberLock&) = delete;
  DisplayNumberLock& operator=(const DisplayNumberLock&) = delete;

 private:
  int fd_ = -1;
};
