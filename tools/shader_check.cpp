// Checks the toon shaders in the working directory on whichever GL driver EGL gives a
// surfaceless context of, with no window and no display: the program's own GLSL check and
// shader build run there unchanged and print what they print in the program (the support
// line, the info logs), then the program's onDisplay draws one frame into a framebuffer of
// the window's size, since some drivers compile a shader for the GPU only when a draw needs
// it. This tool adds lines of its own, each with a fixed prefix:
//   renderer: GL_RENDERER            first, before the program's lines
//   version: GL_VERSION
//   glsl: GL_SHADING_LANGUAGE_VERSION
//   compile vertex: ok|failed|missing
//   compile fragment: ok|failed|missing
//   link: ok|failed
//   gl-error: none|0x0502 ...        every error the GL holds after the build
//   draw: started                    before the frame, of a clean build only
//   draw gl-error: none|0x0502 ...   every error the GL holds after the frame
//   draw: done|skipped (why)         last
// LUMADEL_SHADER_CHECK_DRAW=no leaves the frame out ("draw: skipped (not asked for)").
// Exit status 0 when both shaders compiled, the program linked and no GL error came, in the
// build or the frame; 1 otherwise (also when the program's GLSL check ends the process); 2 when
// no context could be made. The driver's own messages on standard error are left as they
// come.
#include <GL/glew.h>

#include <EGL/egl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene.h"
#include "shader_program.h"
#include "shader_program_internal.h"
#include "startup.h"
#include "surfaceless_gl.h"

namespace {

const char* text(GLenum name) {
  const GLubyte* value = glGetString(name);
  return value != nullptr ? reinterpret_cast<const char*>(value) : "(none)";
}

// A shader's status: "missing" when the build left it out (its file could not be read, so
// it was never given a source) or when the object does not exist.
const char* compileStatus(GLhandleARB shader) {
  if (shader == 0) {
    return "missing";
  }
  GLint sourceLength = 0;
  glGetObjectParameterivARB(shader, GL_OBJECT_SHADER_SOURCE_LENGTH_ARB, &sourceLength);
  if (sourceLength == 0) {
    return "missing";
  }
  GLint compiled = 0;
  glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
  return compiled != 0 ? "ok" : "failed";
}

// Every error the GL holds, as "0x0502 0x0501", or "none".
std::string glErrors() {
  std::string errors;
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    char code[16];
    std::snprintf(code, sizeof code, "%s0x%04x", errors.empty() ? "" : " ",
                  static_cast<unsigned>(error));
    errors += code;
    if (errors.size() > 200) {
      break;
    }
  }
  return errors.empty() ? "none" : errors;
}

// One frame of the program's own onDisplay, after its reshape to the window's size. Returns
// false when the frame gave a GL error.
bool drawFrame(bool cleanBuild) {
  const char* draw = std::getenv("LUMADEL_SHADER_CHECK_DRAW");
  if (draw != nullptr && std::strcmp(draw, "no") == 0) {
    std::printf("draw: skipped (not asked for)\n");
    return true;
  }
  // What did not build draws nothing of the pair's: its verdict is the build's.
  if (!cleanBuild) {
    std::printf("draw: skipped (the build failed)\n");
    return true;
  }
  std::printf("draw: started\n");
  const char* framebufferFailure = bindWindowFramebuffer();
  if (framebufferFailure != nullptr) {
    std::printf("draw: skipped (%s)\n", framebufferFailure);
    return true;
  }
  onReshape(windowWidth, windowHeight);
  onDisplay();
  glFinish();
  const std::string errors = glErrors();
  std::printf("draw gl-error: %s\n", errors.c_str());
  std::printf("draw: done\n");
  return errors == "none";
}

}  // namespace

int main() {
  sendEachLineAtOnce();
  const char* failedStep = makeSurfacelessContext(false);
  if (failedStep != nullptr) {
    std::printf("egl: %s failed (0x%04x)\n", failedStep, static_cast<unsigned>(eglGetError()));
    return 2;
  }
  std::printf("renderer: %s\n", text(GL_RENDERER));
  std::printf("version: %s\n", text(GL_VERSION));
  std::printf("glsl: %s\n", text(GL_SHADING_LANGUAGE_VERSION));

  // The program's order: its global state, the GLSL check, the build. GLEW asks GLX for its
  // extensions too and reports that no X display is there; the GL's flags and entry points
  // it has filled in by then, and they reach this context.
  setGlobalState();
  requireGlsl();
  buildShaderProgram();
  // Taken before the status queries, so every error here comes from the start-up or the
  // build.
  const std::string errors = glErrors();

  const ShaderObjects objects = shaderObjects();
  const char* vertex = compileStatus(objects.vertex);
  const char* fragment = compileStatus(objects.fragment);
  GLint linked = 0;
  glGetObjectParameterivARB(objects.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  std::printf("compile vertex: %s\n", vertex);
  std::printf("compile fragment: %s\n", fragment);
  std::printf("link: %s\n", linked != 0 ? "ok" : "failed");
  std::printf("gl-error: %s\n", errors.c_str());

  const bool clean = std::strcmp(vertex, "ok") == 0 && std::strcmp(fragment, "ok") == 0 &&
                     linked != 0 && errors == "none";
  const bool drawn = drawFrame(clean);
  endSurfacelessContext();
  return clean && drawn ? 0 : 1;
}
