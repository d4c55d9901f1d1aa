// Runs the real executable as a child process, with its standard output on a pipe, so
// tests can read what it prints, wait for its end or stop it. It runs in a process group of
// its own, which ends with the object, or with this process however that ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChildProcess {
 public:
  // Variables to set, or to unset where the value is empty (nullopt).
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
  enum class Stderr { Inherit, Merge };

  // Starts `command` (the program, then its arguments) in `workingDirectory`, with
  // `environment` applied to this process's, and its standard error either left as this
  // process's or sent down the same pipe.
  ChildProcess(const std::vector<std::string>& command, const std::string& workingDirectory,
               const Environment& environment = {}, Stderr stderrMode = Stderr::Inherit);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its newline, or nothing when none comes
  // within the timeout or the output has ended.
  std::optional<std::string> readLine(double timeoutSeconds);
  // Everything printed until the output ends or the timeout passes.
  std::string readAll(double timeoutSeconds);
  // What the pipe holds now, without waiting: once something that the program does after
  // printing has been seen (its window drawn, its end), everything printed before.
  std::string readAvailable();
  // The exit status once the process has ended of itself (-signal when a signal ended
  // it), or nothing when it still runs after the timeout.
  std::optional<int> waitForExit(double timeoutSeconds);
  bool running();

 private:
  bool fill(double timeoutSeconds);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<int> status_;
};
