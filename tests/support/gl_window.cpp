// The test window through GLUT itself, so that its context is made as the program's is, and
// its pixels read back from the screen where X11 shows them.
#include "gl_window.h"

#include <GL/glew.h>

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <GL/glx.h>

#include "virtual_display.h"
#include "x_window.h"
#endif

namespace {

bool opened = false;

// Frames are drawn by the tests themselves; GLUT only needs a display callback to exist.
void drawNothing() {}

}  // namespace

void openTestWindow() {
  if (opened) {
    return;
  }
#ifndef _WIN32
  // Under Wine, the launcher has started the virtual display already.
  startVirtualDisplay();
#endif
  int argc = 1;
  char name[] = "lumadel-test";
  char* argv[] = {name, nullptr};
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(testWindowSize, testWindowSize);
  glutCreateWindow("lumadel-test");
  glutDisplayFunc(drawNothing);
  // Let the window be mapped before anything is drawn into it.
  for (int i = 0; i < 10; ++i) {
    glutMainLoopEvent();
  }
#ifndef _WIN32
  if (!reachesOwnServer(glXGetCurrentDisplay())) {
    std::fprintf(stderr, "the test window is on a display server this test did not start\n");
    std::abort();
  }
#endif
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  if (glewInit() != GLEW_OK) {
    std::fprintf(stderr, "glewInit failed\n");
    std::abort();
  }
  opened = true;
}

#ifndef _WIN32
Picture captureTestWindow() {
  glFinish();
  Display* display = glXGetCurrentDisplay();
  XSync(display, False);
  WindowInfo window;
  window.id = glXGetCurrentDrawable();
  window.width = testWindowSize;
  window.height = testWindowSize;
  return captureWindow(display, window);
}
#endif
