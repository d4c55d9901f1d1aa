// The run that most tests of the real program begin with: it starts, its window comes and
// shows a picture, and it ends of itself, with status 0, when the window is closed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

// Xlib's display, declared as Xlib declares it, so that this header brings in none of Xlib's
// macros (None, Bool), which would take names of GoogleTest's.
typedef struct _XDisplay Display;

// Starts the tests' own virtual display and connects `display` to it; fails the test where
// the connection fails or leads to another server on the same number. The caller stops at a
// failure with ASSERT_NO_FATAL_FAILURE, and closes a connection that was made.
void connectToOwnDisplay(Display*& display);

// Starts `command` in `directory`, waits for its window, titled Lumadel, to show something
// other than black, and then closes the window as a user does; the run must end with status
// 0. Each step fails the test where it does not come within a hang limit, and what the run
// printed, where it goes down the pipe, comes with the failure. The caller stops at a
// failure with ASSERT_NO_FATAL_FAILURE.
void runUntilDrawnAndClose(Display* display, const std::vector<std::string>& command,
                           const std::filesystem::path& directory,
                           const ChildProcess::Environment& environment = {},
                           ChildProcess::Stderr stderrMode = ChildProcess::Stderr::Inherit);
