// A GL context with no window system, for the tools that run the program's GL code on a
// GPU's driver under drm-shim: a surfaceless EGL context on whichever driver EGL finds, and
// a framebuffer of the program's window in place of the window.
#pragma once

// Makes a desktop GL context current with no surface: a compatibility one, as GLUT's window
// has, with the debug flag if asked (drivers report on their shaders only to one). Returns
// null, or the EGL step that failed; eglGetError() then tells why.
const char* makeSurfacelessContext(bool debug);

// Ends the context and the EGL display.
void endSurfacelessContext();

// Binds a framebuffer of the window's size and formats (windowWidth x windowHeight of
// src/startup.h, RGBA8, 24-bit depth), through the EXT entry points, which GL 2.1 drivers have too.
// Returns null, or why none could be made.
const char* bindWindowFramebuffer();
