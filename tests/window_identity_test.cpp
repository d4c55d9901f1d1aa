// The window's class and icon: a display that refuses them is no error, and the X error
// handler in place before is in place again afterwards.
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

TEST(SetWindowIdentity, TakesARefusalQuietlyAndRestoresTheErrorHandler) {
  openTestWindow();
  Display* display = glXGetCurrentDisplay();
  const Window window = glXGetCurrentDrawable();
  ASSERT_NE(display, nullptr);
  // Another client destroys the window: the server then refuses every property on it.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(reachesOwnServer(other));
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);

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

}  // namespace
