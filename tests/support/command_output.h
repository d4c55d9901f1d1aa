// A shell command's output and exit status, for the tests that read a package, a build or a
// trace through the tools that take them apart (dpkg-deb, tar, wrestool, netpbm, apitrace).
#pragma once

#include <string>

struct CommandResult {
  std::string output;  // standard output, bytes as they came
  int status = 0;      // the exit status, or -signal when a signal ended the shell
};

// Runs COMMAND by the shell, its standard error left as this process's. Judges nothing:
// for a caller that reads a failure too, or that runs outside a test.
CommandResult resultOf(const std::string& command);

// The standard output of COMMAND, run by the shell, bytes as they come; fails the test
// unless the command succeeds.
std::string outputOf(const std::string& command);
