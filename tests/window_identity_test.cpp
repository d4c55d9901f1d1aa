// The window's class and icon: a display that refuses them is no error, the X error handler
// in place before is in place again afterwards, and the errors of GLUT's own requests made
// before still reach that handler.
#include "window_identity.h"

#include <gtest/gtest.h>

#include "gl_window.h"
#include "virtual_display.h"
// After GoogleTest's headers, whose names Xlib's macros (None, Bool) would take.
#include <GL/glx.h>
#include <X11/Xutil.h>

namespace {

int errorsSeen = 0;

int countError(Display* /*display*/, XErrorEvent* /*error*/) {
  ++errorsSeen;
  return 0;
}

// Another client destroys the test's window: the server then refuses every request on it,
// GLUT's and the identity's alike.
void destroyTheWindowFromAnotherClient(Window window) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(reachesOwnServer(other));
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);
}

TEST(SetWindowIdentity, TakesARefusalQuietlyAndRestoresTheErrorHandler) {
  openTestWindow();
  Display* display = glXGetCurrentDisplay();
  const Window window = glXGetCurrentDrawable();
  ASSERT_NE(display, nullptr);
  destroyTheWindowFromAnotherClient(window);

  XSync(display, False);
  XSetErrorHandler(countError);
  errorsSeen = 0;
  setWindowIdentity();
  XSync(display, False);
  EXPECT_EQ(errorsSeen, 0) << "the refusals reached the handler in place";

  // That handler is back: a request that fails reaches it.
  char name[] = "lumadel";
  XClassHint hint{name, name};
  XSetClassHint(display, window, &hint);
  XSync(display, False);
  EXPECT_GT(errorsSeen, 0) << "the handler in place before is not in place again";
  // It stays: what the GL does with the lost window at exit is no concern of this test.
}

// A request on GLUT's connection that the server refuses, made before the identity is set
// and still in Xlib's buffer, as GLUT leaves its own: its error comes back during the
// identity's requests, and must reach the handler that was in place for GLUT (here one that
// counts), not the one that ignores the refusals of the identity's own.
TEST(SetWindowIdentity, LeavesTheErrorsOfEarlierRequestsToTheHandlerInPlace) {
  openTestWindow();
  Display* display = glXGetCurrentDisplay();
  ASSERT_NE(display, nullptr);
  const Window window = glXGetCurrentDrawable();
  destroyTheWindowFromAnotherClient(window);
  XSync(display, False);
  XSetErrorHandler(countError);
  errorsSeen = 0;

  XUnmapWindow(display, window);  // refused: the window is gone; not sent yet
  ASSERT_EQ(errorsSeen, 0) << "the refusal came back before the identity was set";
  setWindowIdentity();
  EXPECT_EQ(errorsSeen, 1) << "the refusal of the earlier request went to the identity's handler";
}

}  // namespace
