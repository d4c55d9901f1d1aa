// Start-up steps: the window, the callbacks, the GL state and the GLSL check.
#include "startup.h"

#include <GL/glew.h>

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "scene.h"
#include "shader_program.h"
#include "window_identity.h"

void startUp(int* argc, char** argv) {
  sendEachLineAtOnce();
  openWindow(argc, argv);
  registerCallbacks();
  setGlobalState();
  requireGlsl();
}

void sendEachLineAtOnce() {
  // The normal run never returns from GLUT's loop, so each line must leave as it is
  // printed. Microsoft's C runtime takes _IOLBF for full buffering, so on Windows output
  // goes unbuffered instead.
#ifdef _WIN32
  std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
}

void openWindow(int* argc, char** argv) {
  // On Windows, freeglut's header turns these two calls into the forms that also take the
  // C runtime's exit, which GLUT then uses to end the process.
  glutInit(argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowPosition(100, 100);
  glutInitWindowSize(windowWidth, windowHeight);
  glutCreateWindow("Lumadel");
  setWindowIdentity();
}

void registerCallbacks() {
  glutDisplayFunc(onDisplay);
  glutIdleFunc(onDisplay);
  glutReshapeFunc(onReshape);
}

void setGlobalState() {
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void requireGlsl() {
  // A failed initialisation shows as unset flags and entry points below.
  glewInit();
  // A driver may list both extensions and still not give the ARB shader-object entry
  // points, which belong to neither: calling one would jump to address 0.
  if (!(GLEW_ARB_vertex_shader && GLEW_ARB_fragment_shader && shaderEntryPointsPresent())) {
    std::printf("Nema podrske za GLSL\n");
    std::exit(1);
  }
  std::printf("Graficka kartica podrzava GLSL\n");
}
