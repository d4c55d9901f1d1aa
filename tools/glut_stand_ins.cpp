// Stand-ins for the two GLUT calls of the program's onDisplay that need a window,
// glutSolidTeapot and glutSwapBuffers, for the tools that draw the frame with no window
// (the shader check and the GPU shader statistics).
//
// The seam: this file is an object of those programs themselves (CMake's
// lumadel_surfaceless), and the static linker resolves a symbol from the program's own
// objects before it looks in a shared library, so onDisplay (in lumadel_core) calls these
// and never libglut's. No GLUT window is ever made in those programs.
#include <GL/glew.h>

#include <GL/glut.h>

#include <cstddef>

// The teapot's stand-in sets the same vertex state as GLUT's (vertex, normal and texture
// coordinate arrays, indexed triangles), which is all a driver's shaders depend on, with as
// many vertices and indices, since a driver may pick a shader variant by the size of the
// draw; where they lie does not change the shaders.
void glutSolidTeapot(double) {
  constexpr std::size_t vertices = 2048;
  constexpr std::size_t indexCount = 9408;
  static GLfloat positions[vertices * 3];
  static GLfloat normals[vertices * 3];
  static GLfloat coordinates[vertices * 2];
  static GLushort indices[indexCount];
  for (std::size_t i = 0; i < indexCount; ++i) {
    indices[i] = static_cast<GLushort>(i % vertices);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
  glNormalPointer(GL_FLOAT, 0, normals);
  glVertexPointer(3, GL_FLOAT, 0, positions);
  glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, indices);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// The swap's stand-in is a flush: the frame is drawn into a framebuffer, not shown.
void glutSwapBuffers() { glFlush(); }
