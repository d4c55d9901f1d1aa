// The child's output on a non-blocking pipe, read as far as each call needs; its end reaped
// by polling waitpid, so that a wait has a limit.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cleanup.h"
#include "spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Cuts to whole milliseconds and stops at 0, since poll takes a negative timeout as no limit. With
// 0.4 ms left it gives 0, so a caller must still look at the clock itself.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::string& workingDirectory, const Environment& environment,
                           Stderr stderrMode) {
  // Close-on-exec, so that neither end stays open in this child (but as its output) nor in
  // any started later.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::abort();
  }
  SpawnOptions options;
  options.command = command;
  options.workingDirectory = workingDirectory;
  options.environment = environment;
  options.output = fds[1];
  if (stderrMode == Stderr::Merge) {
    options.error = fds[1];
  }
  pid_ = spawnChild(options);
  // With this process's copy of the write end left open, read would never report the end of the
  // output, even after the child has gone.
  close(fds[1]);
  output_ = fds[0];
  fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // The whole group: a wrapper's child (apitrace's, Wine's) as well as the program.
  kill(-pid_, SIGKILL);
  // SIGKILL takes effect a little later, so the child is still reaped here, which leaves no zombie
  // behind.
  if (running()) {
    waitForExit(60);
  }
  forgetGroup(pid_);
  if (output_ >= 0) {
    close(output_);
  }
}

// Makes one poll and at most one read, of up to 4096 bytes. False means either that nothing came
// in time or that the output has ended; callers tell the two apart by output_, which is -1 after
// the end.
bool ChildProcess::fill(double timeoutSeconds) {
  if (output_ < 0) {
    return false;
  }
  pollfd entry{output_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) {
    return false;
  }
  char chunk[4096];
  const ssize_t count = read(output_, chunk, sizeof chunk);
  // poll also returns when the writers have hung up; read then gives 0 once the pipe is drained.
  if (count <= 0) {
    close(output_);
    output_ = -1;
    return false;
  }
  pending_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> ChildProcess::readLine(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  for (;;) {
    // One read may bring several lines, so pending_ is searched before any waiting.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // A false before the deadline with the pipe still open, as after an interrupted poll, only
    // goes round again. A last line without a newline stays in pending_ for readAll or
    // readAvailable.
    if (!fill(millisecondsUntil(deadline) / 1000.0) && (output_ < 0 || Clock::now() >= deadline)) {
      return std::nullopt;
    }
  }
}

std::string ChildProcess::readAll(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (output_ >= 0 && Clock::now() < deadline) {
    fill(millisecondsUntil(deadline) / 1000.0);
  }
  std::string all;
  all.swap(pending_);
  return all;
}

std::string ChildProcess::readAvailable() {
  while (fill(0)) {
  }
  std::string all;
  all.swap(pending_);
  return all;
}

std::optional<int> ChildProcess::waitForExit(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  // waitpid can reap a child only once, so the status is kept and later calls answer from it.
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // An exit with status 3 gives 3, an end by SIGKILL (9) gives -9.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    } else if (Clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

bool ChildProcess::running() { return pid_ > 0 && !waitForExit(0); }
