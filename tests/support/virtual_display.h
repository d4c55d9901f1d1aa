// A private Xvfb server for the tests that need a display, so none relies on one being
// there. Rendering goes to Mesa's llvmpipe.
#pragma once

#include <string>

// Starts Xvfb once per process on a free display number and points DISPLAY at it, with
// Mesa set to render in software. Later calls return the same display name.
const std::string& startVirtualDisplay();

// Ends the server started above, as when the X server goes away under a client.
void stopVirtualDisplay();
