// The run's steps, each an assertion: a later step has nothing to wait for once one fails.
#include "drawn_run.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform.h"
#include "virtual_display.h"
#include "x_window.h"

void runUntilDrawnAndClose(Display* display, const std::vector<std::string>& command,
                           const std::filesystem::path& directory,
                           const ChildProcess::Environment& environment,
                           ChildProcess::Stderr stderrMode) {
  ChildProcess run(command, directory.string(), environment, stderrMode);
  const std::optional<WindowInfo> window = waitForWindow(display, "Lumadel", hangSeconds);
  // ASSERT returns from this function alone, and the destructor of run then kills the program's
  // group. The streamed readAvailable is evaluated only on failure.
  ASSERT_TRUE(window) << "no window; printed:\n" << run.readAvailable();
  ASSERT_TRUE(waitForDrawing(display, *window, hangSeconds)) << "nothing drawn; printed:\n"
                                                             << run.readAvailable();
  requestClose(display, *window);
  // A run that still goes on gives nullopt, which is unequal to 0, so a hang fails here as a wrong
  // status does.
  ASSERT_EQ(run.waitForExit(hangSeconds), 0) << "printed:\n" << run.readAvailable();
}

void connectToOwnDisplay(Display*& display) {
  startVirtualDisplay();
  display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // display is already set when this fails, so the caller has a connection to close.
  ASSERT_TRUE(reachesOwnServer(display)) << "display " << DisplayString(display);
}
