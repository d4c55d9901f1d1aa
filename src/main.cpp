// Lumadel: opens one GLUT window, checks that the driver offers GLSL, builds the toon
// shader program from two text files and hands over to GLUT's loop, which draws the
// turning teapot frame after frame.
#include <GL/glew.h>

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "scene.h"
#include "shader_program.h"

int main(int argc, char** argv) {
  // The normal run never returns from GLUT's loop, so each line must leave at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowPosition(100, 100);
  glutInitWindowSize(600, 600);
  glutCreateWindow("Lumadel");

  glutDisplayFunc(onDisplay);
  glutIdleFunc(onDisplay);
  glutReshapeFunc(onReshape);

  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

  // A failed initialisation shows as unset capability flags below.
  glewInit();
  if (!(GLEW_ARB_vertex_shader && GLEW_ARB_fragment_shader)) {
    std::printf("Nema podrske za GLSL\n");
    std::exit(1);
  }
  std::printf("Graficka kartica podrzava GLSL\n");

  buildShaderProgram();

  glutMainLoop();
  return 0;
}
