// The start-up's output setting: every line the program prints leaves at once, into a
// pipe as well, since the normal run never returns to flush it.
#include "startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <stdio_ext.h>
#endif

namespace {

TEST(SendEachLineAtOnce, LeavesNoLineWaitingInStdoutsBuffer) {
  sendEachLineAtOnce();
#ifdef _WIN32
  // Microsoft's C runtime takes _IOLBF for full buffering (Wine's takes it for line
  // buffering, so a pipe alone would not tell): only no buffering sends each line at once.
  EXPECT_NE(stdout->_flag & _IONBF, 0);
#else
  EXPECT_NE(__flbf(stdout), 0) << "stdout is not line-buffered";
#endif
}

}  // namespace
