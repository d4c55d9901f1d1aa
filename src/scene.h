// Scene callbacks for GLUT: the projection that follows the window's size, and the frame
// that draws the turning teapot under light 0.
#pragma once

// Reshape callback: viewport and perspective projection for a window of this many pixels.
void onReshape(int width, int height);

// Display and idle callback: draws one frame, advances the animation and swaps buffers.
void onDisplay();
