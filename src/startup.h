// Start-up steps of the program, in the order main takes them, shared with the benchmark
// driver so that both start the same way.
#pragma once

// Makes every line printed to standard output leave at once, even into a pipe.
void sendEachLineAtOnce();

// GLUT with the command line, then the one window: double-buffered RGBA with depth, at
// (100, 100), 600 x 600 pixels, titled "Lumadel", with the class and icon that tie it to
// the menu entry. Its GL context is current afterwards.
void openWindow(int* argc, char** argv);

// onDisplay as display and idle callback, then onReshape as reshape callback.
void registerCallbacks();

// The GL state that holds for the whole run: depth test on, opaque black clear colour.
void setGlobalState();

// Initialises GLEW and checks that the driver offers GLSL and every shader entry point the
// program calls. Prints the result; without GLSL, ends the process with status 1.
void requireGlsl();
