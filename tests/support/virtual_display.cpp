// Xvfb is started with -displayfd, which picks a free display and reports its number on a
// pipe once the server accepts connections. Weston picks a free display for XWayland,
// names it in its log, and starts XWayland when the first X client connects.
#include "virtual_display.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

pid_t serverPid = -1;
std::string displayName;
fs::path runtimeDirectory;  // Weston's XDG_RUNTIME_DIR, private to this process

void stopAtExit() { stopVirtualDisplay(); }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    fail("pipe failed");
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
    fail("Xvfb did not start");
  }
  return ":" + number;
}

std::string startWeston() {
  runtimeDirectory = freshDirectory(fs::temp_directory_path(), "lumadel-weston");
  fs::permissions(runtimeDirectory, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path log = runtimeDirectory / "weston.log";
  serverPid = fork();
  if (serverPid == 0) {
    setenv("XDG_RUNTIME_DIR", runtimeDirectory.c_str(), 1);
    const std::string logOption = "--log=" + log.string();
    execlp("weston", "weston", "--backend=headless-backend.so", "--xwayland",
           "--socket=lumadel-test", "--width=1024", "--height=768", "--idle-time=0",
           logOption.c_str(), static_cast<char*>(nullptr));
    std::perror("weston");
    _exit(127);
  }
  const std::regex listening("xserver listening on display (:[0-9]+)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::smatch match;
    if (std::regex_search(text, match, listening)) {
      return match[1];
    }
    if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) {
      serverPid = -1;
      std::fprintf(stderr, "%s", text.c_str());
      fail("weston ended before XWayland was ready");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fail("weston named no XWayland display within 30 s");
}

}  // namespace

const std::string& startVirtualDisplay() {
  if (!displayName.empty()) {
    return displayName;
  }
  displayName = displayServer() == DisplayServer::Weston ? startWeston() : startXvfb();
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
  if (!runtimeDirectory.empty()) {
    std::error_code ignored;
    fs::remove_all(runtimeDirectory, ignored);
    runtimeDirectory.clear();
  }
}
