// The surfaceless context and the framebuffer that stands in for the window.
#include "surfaceless_gl.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "startup.h"

namespace {

// Set by makeSurfacelessContext and read by endSurfacelessContext, so the two calls work as a pair
// on one context.
EGLDisplay display = EGL_NO_DISPLAY;
EGLContext context = EGL_NO_CONTEXT;

}  // namespace

const char* makeSurfacelessContext(bool debug) {
  // The surfaceless platform: a context on the first GPU that EGL finds (or on its software
  // renderer, when none answers; GL_RENDERER tells which).
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // A non-null pointer does not prove that the platform is supported; that shows only when the
  // call below returns EGL_NO_DISPLAY.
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
  // eglCreateContext makes a context for the API bound at that moment, and EGL starts with OpenGL
  // ES bound, so this has to come first.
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
  // With no surface the context has no default framebuffer to draw into, so a frame needs
  // bindWindowFramebuffer first.
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
    return "eglMakeCurrent";
  }
  return nullptr;
}

void endSurfacelessContext() {
  // Releasing the context comes first because EGL puts off destroying one that is still current.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
}

const char* bindWindowFramebuffer() {
  // This is a pointer that GLEW fills in, so GLEW must be initialised before this call; until then
  // it is null and gives this same answer.
  if (glGenFramebuffersEXT == nullptr) {
    return "the driver has no GL_EXT_framebuffer_object";
  }
  GLuint renderbuffers[2];
  GLuint framebuffer = 0;
  glGenRenderbuffersEXT(2, renderbuffers);
  // Storage goes to whichever renderbuffer is bound, so each is bound before it is sized: index 0
  // holds colour, index 1 depth.
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffers[0]);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, windowWidth, windowHeight);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffers[1]);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, windowWidth, windowHeight);
  glGenFramebuffersEXT(1, &framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                               renderbuffers[0]);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                               renderbuffers[1]);
  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
    return "the framebuffer is not complete";
  }
  // The framebuffer stays bound on return, which is what sends the caller's later draws into it.
  return nullptr;
}
