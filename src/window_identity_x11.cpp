// On X11, and on Wayland through XWayland, the class and the icon are properties of the X
// window, which GLUT leaves unset: WM_CLASS holds the class that the menu entry's
// StartupWMClass names, _NET_WM_ICON the icon in four sizes. The window and its display are
// those of the GL context that creating GLUT's window made current.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "window_icon.h"
#include "window_identity.h"

namespace {

// A display may refuse a property (one that limits what its clients may set, say): the
// window then goes without it, where the handler in place might end the program.
int ignoreError(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

void setWindowIdentity() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (display == nullptr || window == None) {
    return;
  }
  // Errors of GLUT's own requests so far go to GLUT's handler; only those of these
  // requests are ignored.
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(ignoreError);

  char instanceName[] = "lumadel";
  char className[] = "Lumadel";
  XClassHint classHint{instanceName, className};
  XSetClassHint(display, window, &classHint);

  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(windowIcon),
                  static_cast<int>(windowIconLength));
  XSync(display, False);
  XSetErrorHandler(previous);
}
