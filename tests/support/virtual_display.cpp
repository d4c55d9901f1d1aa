// Starts Xvfb with -displayfd, which picks a free display and reports its number on a
// pipe once the server accepts connections.
#include "virtual_display.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

pid_t serverPid = -1;
std::string displayName;

void stopAtExit() { stopVirtualDisplay(); }

}  // namespace

const std::string& startVirtualDisplay() {
  if (!displayName.empty()) {
    return displayName;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::abort();
  }
  serverPid = fork();
  if (serverPid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    std::perror("Xvfb");
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    std::abort();
  }
  displayName = ":" + number;
  setenv("DISPLAY", displayName.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::atexit(stopAtExit);
  return displayName;
}

void stopVirtualDisplay() {
  if (serverPid > 0) {
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
    serverPid = -1;
  }
}
