// fork and exec, with the child's descriptors, variables and folder set between them, and
// every failure there reported by the child's exit status (126, 127).
#include "spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleanup.h"

namespace {

// In the child: `fd` becomes `target`, open across exec.
void placeAt(int fd, int target) {
  if (fd < 0) {
    return;
  }
  if (fd == target) {
    // dup2 onto itself would leave close-on-exec set.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return;
  }
  dup2(fd, target);
}

// The original of a descriptor placed above goes, unless it is one of the three or kept.
void closeSource(int fd, int keep) {
  if (fd > STDERR_FILENO && fd != keep) {
    close(fd);
  }
}

[[noreturn]] void runChild(const SpawnOptions& options, pid_t parent) {
  detachChild();
  // A parent that ended before the death signal was set sends none: end as it would have.
  if (defenceInForce("death-signal") && getppid() != parent) {
    _exit(127);
  }
  placeAt(options.input, STDIN_FILENO);
  placeAt(options.output, STDOUT_FILENO);
  placeAt(options.error, STDERR_FILENO);
  for (const int fd : {options.input, options.output, options.error}) {
    closeSource(fd, options.keep);
  }
  if (options.closeInherited) {
    const long highest = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (highest > 0 ? highest : 1024); ++fd) {
      if (fd != options.keep) {
        close(fd);
      }
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    std::perror(options.workingDirectory.c_str());
    _exit(126);
  }
  std::vector<char*> argv;
  for (const std::string& word : options.command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  if (options.searchPath) {
    execvp(argv[0], argv.data());
  } else {
    execv(argv[0], argv.data());
  }
  std::perror(argv[0]);
  _exit(127);
}

}  // namespace

pid_t spawnChild(const SpawnOptions& options) {
  if (options.command.empty()) {
    std::fprintf(stderr, "spawnChild: no command\n");
    std::abort();
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    // A pid of -1 would later name every process to kill(-pid).
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    runChild(options, parent);
  }
  killGroupAtEnd(pid);
  return pid;
}
