// A shell command's output through popen, its status decoded as ChildProcess decodes one.
#include "command_output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

CommandResult resultOf(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // No pipe or no fork: nothing on this machine would run.
    std::perror(("popen: " + command).c_str());
    std::abort();
  }
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int raw = pclose(pipe);
  if (raw == -1) {
    std::perror(("pclose: " + command).c_str());
    std::abort();
  }
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : raw;
  return result;
}

std::string outputOf(const std::string& command) {
  CommandResult result = resultOf(command);
  EXPECT_EQ(result.status, 0) << command;
  return std::move(result.output);
}
