// Lumadel: opens one GLUT window, checks that the driver offers GLSL, builds the toon
// shader program from two text files and hands over to GLUT's loop, which draws the
// turning teapot frame after frame.
#include <GL/glut.h>

#include "shader_program.h"
#include "startup.h"
#ifdef _WIN32
#include "own_console.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Started from Explorer: a failure stays on screen until Enter.
  keepFailureOnScreen();
#endif
  // The window, its callbacks and GL state, and the GLSL check (src/startup.cpp).
  startUp(&argc, argv);
  buildShaderProgram();
  glutMainLoop();
  return 0;
}
