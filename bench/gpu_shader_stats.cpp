// What a GL driver makes of the frame's shaders: draws the program's frame, with the toon
// program or with the fixed-function pipeline lit by light 0 (the benchmark's lit
// reference), on a surfaceless EGL context of whichever driver EGL finds, and prints every
// message the driver gives through GL_KHR_debug; most drivers report each shader they
// compile there with its instruction and register counts.
//
//   lumadel_gpu_shader_stats toon|lit
//
// Prints, one per line:
//   renderer<TAB>GL_RENDERER
//   message<TAB>PHASE<TAB>TEXT   PHASE: clear (the driver's own shaders for glClear),
//                                build (the toon program's compile and link) or
//                                frames (three frames of the scene)
// Exit status 0 once the frames are drawn; 1 when the program's GLSL check ends the
// process; 2 when no context or framebuffer could be made.
//
// The frame is the program's own onDisplay. No window system is there, so the two GLUT
// calls it makes are stood in for here: the teapot by a draw that sets the same vertex
// state as GLUT's (vertex, normal and texture coordinate arrays, indexed triangles), which
// is all a driver's shaders depend on, and the swap by a flush.
// Run from the folder that holds the shader files.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glut.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "scene.h"
#include "shader_program.h"
#include "startup.h"

namespace {

const char* phase = "clear";

void GLAPIENTRY printMessage(GLenum, GLenum, GLuint, GLenum, GLsizei length,
                             const GLchar* message, const void*) {
  // A message may span lines (a disassembly); each line is printed as one of its own.
  const char* line = message;
  const char* end = length >= 0 ? message + length : message + std::strlen(message);
  while (line < end) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', end - line));
    const char* stop = next != nullptr ? next : end;
    if (stop > line) {
      std::printf("message\t%s\t%.*s\n", phase, static_cast<int>(stop - line), line);
    }
    line = stop + 1;
  }
}

}  // namespace

// Stand-ins for GLUT's teapot and swap, taken by onDisplay in place of GLUT's own. The
// draw has as many vertices and indices as GLUT's teapot, since a driver may pick a shader
// variant by the size of the draw; where they lie does not change the shaders.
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

int main(int argc, char** argv) {
  sendEachLineAtOnce();
  const bool toon = argc == 2 && std::strcmp(argv[1], "toon") == 0;
  if (!toon && !(argc == 2 && std::strcmp(argv[1], "lit") == 0)) {
    std::fprintf(stderr, "usage: lumadel_gpu_shader_stats toon|lit\n");
    return 2;
  }
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = getPlatformDisplay != nullptr
                           ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                                EGL_DEFAULT_DISPLAY, nullptr)
                           : EGL_NO_DISPLAY;
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE ||
      eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) {
    std::fprintf(stderr, "no surfaceless EGL display (0x%04x)\n", eglGetError());
    return 2;
  }
  // A debug context: the drivers report on their shaders only to one.
  const EGLint attributes[] = {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT ||
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
    std::fprintf(stderr, "no surfaceless EGL context (0x%04x)\n", eglGetError());
    return 2;
  }
  std::printf("renderer\t%s\n", glGetString(GL_RENDERER));

  // GLEW also asks GLX, which is not there, and says so in its result; the GL's entry
  // points it has filled in by then, and the check below looks at them.
  requireGlsl();
  if (glDebugMessageCallback == nullptr) {
    std::fprintf(stderr, "the driver has no GL_KHR_debug\n");
    return 2;
  }
  // Every message, notifications included, delivered while the call that causes it runs.
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  glDebugMessageCallback(printMessage, nullptr);

  // No window: the frame goes to a framebuffer object of the window's size and formats,
  // through the EXT entry points, which GL 2.1 drivers have too.
  if (glGenFramebuffersEXT == nullptr) {
    std::fprintf(stderr, "the driver has no GL_EXT_framebuffer_object\n");
    return 2;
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
    std::fprintf(stderr, "the framebuffer is not complete\n");
    return 2;
  }

  // The state the program sets, then a clear alone, so that the driver's shaders for it
  // come first and apart.
  setGlobalState();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glFinish();
  phase = "build";
  if (toon) {
    buildShaderProgram();
  } else {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
  }
  onReshape(600, 600);
  phase = "frames";
  for (int frame = 0; frame < 3; ++frame) {
    onDisplay();
  }
  glFinish();

  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
  return 0;
}
