// Starts the tests' child processes, the program under test and the display servers alike,
// so that each is guarded the same way: it runs in a process group of its own, which the
// test can kill whole, and it dies with the test process however that ends (the death
// signal, and the cleanup helper's kill of its group, cleanup.h).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SpawnOptions {
  // The program, then its arguments. The program is a path unless searchPath is set, in
  // which case a bare name is looked up in PATH.
  std::vector<std::string> command;
  bool searchPath = false;
  // Where the child starts; empty keeps this process's. A folder it cannot enter ends the
  // child with status 126, as a program it cannot start ends it with 127.
  std::string workingDirectory;
  // Variables to set, or to unset where the value is empty (nullopt), over this process's.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // What the child's standard input, output and error are: a descriptor of this process,
  // or -1 to leave this process's own.
  int input = -1;
  int output = -1;
  int error = -1;
  // Whether the child closes every descriptor of this process above standard error but
  // `keep`, so that nothing of the test's (ctest's output pipe above all) stays open in a
  // server that may outlive a killed test. Descriptors opened close-on-exec never reach
  // the child either way.
  bool closeInherited = false;
  int keep = -1;
};

// Starts the child and registers its group with the cleanup helper; the caller kills the
// group (kill(-pid, ...)), reaps the child and then calls forgetGroup(pid). Aborts the
// test when it cannot fork.
pid_t spawnChild(const SpawnOptions& options);
