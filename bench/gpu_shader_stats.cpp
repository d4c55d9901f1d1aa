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
// The frame is the program's own onDisplay, drawn into a framebuffer of the window's size,
// with the two GLUT calls that need a window stood in for (tools/glut_stand_ins.cpp).
// Run from the folder that holds the shader files.
#include <GL/glew.h>

#include <EGL/egl.h>

#include <cstdio>
#include <cstring>

#include "scene.h"
#include "shader_program.h"
#include "startup.h"
#include "surfaceless_gl.h"

namespace {

const char* phase = "clear";

void GLAPIENTRY printMessage(GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message,
                             const void*) {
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

int main(int argc, char** argv) {
  sendEachLineAtOnce();
  const bool toon = argc == 2 && std::strcmp(argv[1], "toon") == 0;
  if (!toon && !(argc == 2 && std::strcmp(argv[1], "lit") == 0)) {
    std::fprintf(stderr, "usage: lumadel_gpu_shader_stats toon|lit\n");
    return 2;
  }
  // A debug context: the drivers report on their shaders only to one.
  const char* failedStep = makeSurfacelessContext(true);
  if (failedStep != nullptr) {
    std::fprintf(stderr, "egl: %s failed (0x%04x)\n", failedStep,
                 static_cast<unsigned>(eglGetError()));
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

  // No window: the frame goes to a framebuffer object of the window's size and formats.
  const char* framebufferFailure = bindWindowFramebuffer();
  if (framebufferFailure != nullptr) {
    std::fprintf(stderr, "%s\n", framebufferFailure);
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
  onReshape(windowWidth, windowHeight);
  phase = "frames";
  for (int frame = 0; frame < 3; ++frame) {
    onDisplay();
  }
  glFinish();

  endSurfacelessContext();
  return 0;
}
