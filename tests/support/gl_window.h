// One GLUT window and GL context per test process, on the private virtual display, set
// up as the program sets up its own: double-buffered RGBA with depth, depth test on,
// black clear colour, GLEW initialised.
#pragma once

#include "picture.h"

constexpr int testWindowSize = 600;

// Opens the window on first use and makes its context current.
void openTestWindow();

// What the test window shows on screen once the GL has finished drawing (X11 only).
Picture captureTestWindow();
