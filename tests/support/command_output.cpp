// A shell command's output through popen.
#include "command_output.h"

#include <gtest/gtest.h>

#include <cstdio>

std::string outputOf(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // pclose gives the shell's wait status, so a non-zero exit or a death by signal fails the test,
  // while the output read is still returned.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}
