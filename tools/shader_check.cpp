// Checks the toon shaders in the working directory on whichever GL driver EGL gives a
// surfaceless context of, with no window and no display: the program's own GLSL check and
// shader build run there unchanged and print what they print in the program (the support
// line, the info logs), and this tool adds lines of its own, each with a fixed prefix:
//   renderer: GL_RENDERER            first, before the program's lines
//   version: GL_VERSION
//   glsl: GL_SHADING_LANGUAGE_VERSION
//   compile vertex: ok|failed|missing
//   compile fragment: ok|failed|missing
//   link: ok|failed
//   gl-error: none|0x0502 ...        every error the GL holds after the build
// Exit status 0 when both shaders compiled, the program linked and no GL error came; 1
// otherwise (also when the program's GLSL check ends the process); 2 when no context could
// be made. The driver's own messages on standard error are left as they come.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shader_program.h"
#include "shader_program_internal.h"
#include "startup.h"

namespace {

int fail(const char* step) {
  std::printf("egl: %s failed (0x%04x)\n", step, static_cast<unsigned>(eglGetError()));
  return 2;
}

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

}  // namespace

int main() {
  sendEachLineAtOnce();
  // The surfaceless platform: a context on the first GPU that EGL finds (or on its software
  // renderer, when none answers; the renderer line tells which), with no window system.
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    return fail("eglGetProcAddress(eglGetPlatformDisplayEXT)");
  }
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                          nullptr);
  if (display == EGL_NO_DISPLAY) {
    return fail("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
  }
  if (eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
    return fail("eglInitialize");
  }
  if (eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) {
    return fail("eglBindAPI(EGL_OPENGL_API)");
  }
  // Desktop GL with no version asked for: a compatibility context, as GLUT's window has,
  // with the ARB shader objects the program uses.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    return fail("eglCreateContext");
  }
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
    return fail("eglMakeCurrent");
  }
  std::printf("renderer: %s\n", text(GL_RENDERER));
  std::printf("version: %s\n", text(GL_VERSION));
  std::printf("glsl: %s\n", text(GL_SHADING_LANGUAGE_VERSION));

  // GLEW asks GLX for its extensions too and reports that no X display is there; the GL's
  // flags and entry points it has filled in by then, and they reach this context.
  requireGlsl();
  buildShaderProgram();

  // Taken before the status queries, so every error here comes from the start-up or the
  // build.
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

  const ShaderObjects objects = shaderObjects();
  const char* vertex = compileStatus(objects.vertex);
  const char* fragment = compileStatus(objects.fragment);
  GLint linked = 0;
  glGetObjectParameterivARB(objects.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  std::printf("compile vertex: %s\n", vertex);
  std::printf("compile fragment: %s\n", fragment);
  std::printf("link: %s\n", linked != 0 ? "ok" : "failed");
  std::printf("gl-error: %s\n", errors.empty() ? "none" : errors.c_str());

  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
  const bool clean = std::strcmp(vertex, "ok") == 0 && std::strcmp(fragment, "ok") == 0 &&
                     linked != 0 && errors.empty();
  return clean ? 0 : 1;
}
