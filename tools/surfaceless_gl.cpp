// The surfaceless context and the framebuffer that stands in for the window, and
// stand-ins for the two GLUT calls of the program's onDisplay that need a window.
#include "surfaceless_gl.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glut.h>

#include <cstddef>

namespace {

EGLDisplay display = EGL_NO_DISPLAY;
EGLContext context = EGL_NO_CONTEXT;

}  // namespace

const char* makeSurfacelessContext(bool debug) {
  // The surfaceless platform: a context on the first GPU that EGL finds (or on its software
  // renderer, when none answers; GL_RENDERER tells which).
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    return "eglGetProcAddress(eglGetPlatformDisplayEXT)";
  }
  display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    return "eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)";
  }
  if (eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
    return "eglInitialize";
  }
  if (eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) {
    return "eglBindAPI(EGL_OPENGL_API)";
  }
  // Desktop GL with no version asked for: the ARB shader objects the program uses.
  const EGLint debugAttributes[] = {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR,
                                    EGL_NONE};
  context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                             debug ? debugAttributes : nullptr);
  if (context == EGL_NO_CONTEXT) {
    return "eglCreateContext";
  }
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
    return "eglMakeCurrent";
  }
  return nullptr;
}

void endSurfacelessContext() {
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
}

const char* bindWindowFramebuffer() {
  if (glGenFramebuffersEXT == nullptr) {
    return "the driver has no GL_EXT_framebuffer_object";
  }
  GLuint renderbuffers[2];
  GLuint framebuffer = 0;
  glGenRenderbuffersEXT(2, renderbuffers);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffers[0]);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, 600, 600);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffers[1]);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, 600, 600);
  glGenFramebuffersEXT(1, &framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                               renderbuffers[0]);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                               renderbuffers[1]);
  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
    return "the framebuffer is not complete";
  }
  return nullptr;
}

// Taken by onDisplay in place of GLUT's own, which need a window. The teapot's stand-in
// sets the same vertex state as GLUT's (vertex, normal and texture coordinate arrays,
// indexed triangles), which is all a driver's shaders depend on, with as many vertices and
// indices, since a driver may pick a shader variant by the size of the draw; where they lie
// does not change the shaders. The swap's is a flush.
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

void glutSwapBuffers() { glFlush(); }
