// A shell command's output, for the tests that read a package or a build through the
// tools that take them apart (dpkg-deb, tar, wrestool, netpbm).
#pragma once

#include <string>

// The standard output of COMMAND, run by the shell, bytes as they come; fails the test
// unless the command succeeds.
std::string outputOf(const std::string& command);
