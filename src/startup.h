// Start-up steps of the program, in the order main takes them, shared with the benchmark
// driver so that both start the same way.
#pragma once

// The window's drawing area, in pixels; the tools and the benchmark draw at this size too.
constexpr int windowWidth = 600;
constexpr int windowHeight = 600;

// The steps below, in order, up to the shader program: the start-up that the program and
// the benchmark share.
void startUp(int* argc, char** argv);

// Makes every line printed to standard output leave at once, even into a pipe.
void sendEachLineAtOnce();

// GLUT with the command line, then the one window: double-buffered RGBA with depth, at
// (100, 100), windowWidth x windowHeight, titled "Lumadel", with the class and icon that
// tie it to the menu entry. Its GL context is current afterwards.
void openWindow(int* argc, char** argv);

// onDisplay as display and idle callback, then onReshape as reshape callback.
void registerCallbacks();

// The GL state that holds for the whole run: depth test on, opaque black clear colour.
void setGlobalState();

// Initialises GLEW and checks that the driver offers GLSL and every shader entry point the
// program calls. Prints the result; without GLSL, ends the process with status 1.
void requireGlsl();
