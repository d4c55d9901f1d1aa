// The helper is a grandchild that its parent leaves at once, so it belongs to no process
// tree of the test's: ctest, which on a timeout kills the test and its descendants, leaves
// it to do its work. It reads one instruction a line from a pipe whose only writer is this
// process (closed on exec, so no child holds it); the pipe's end is the signal.
#include "cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

int channel = -1;

// Leaves only `keep` open, with standard input and output on /dev/null, so that nothing
// of the test's, ctest's output pipe above all, stays open in the helper.
void closeAllBut(int keep) {
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd != keep) {
      dup2(null, fd);
    }
  }
  const long highest = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (highest > 0 ? highest : 1024); ++fd) {
    if (fd != keep) {
      close(fd);
    }
  }
}

[[noreturn]] void helperMain(int input) {
  std::set<pid_t> groups;
  std::set<std::string> paths;
  std::set<std::string> commands;
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(input, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.size() < 3) {
        continue;
      }
      const bool add = line[0] == '+';
      const std::string value = line.substr(3);
      switch (line[1]) {
        case 'g':
          add ? (void)groups.insert(std::stoi(value)) : (void)groups.erase(std::stoi(value));
          break;
        case 'p':
          add ? (void)paths.insert(value) : (void)paths.erase(value);
          break;
        case 'c':
          add ? (void)commands.insert(value) : (void)commands.erase(value);
          break;
        default:
          break;
      }
    }
  }
  if (defenceInForce("group-kill")) {
    for (const pid_t group : groups) {
      kill(-group, SIGKILL);
    }
  }
  // Killed processes close their sockets and files as they go; the removals wait for that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (const pid_t group : groups) {
    while (groupRunning(group) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const std::string& command : commands) {
    if (std::system(command.c_str()) != 0) {
      // Nothing to report to: the test is gone.
    }
  }
  for (const std::string& path : paths) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  _exit(0);
}

void send(char kind, bool add, const std::string& value) {
  if (channel < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("pipe2");
      std::abort();
    }
    const pid_t first = fork();
    if (first == 0) {
      if (fork() == 0) {
        setsid();
        signal(SIGPIPE, SIG_IGN);
        closeAllBut(fds[0]);
        helperMain(fds[0]);
      }
      _exit(0);
    }
    close(fds[0]);
    waitpid(first, nullptr, 0);
    channel = fds[1];
  }
  std::string line;
  line += add ? '+' : '-';
  line += kind;
  line += ' ';
  line += value;
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t count = write(channel, line.data() + done, line.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

bool groupRunning(pid_t group) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // "PID (COMMAND) STATE PPID PGRP ...": the command may hold spaces and parentheses.
    // Read with read(2): a process that ends meanwhile fails the read (ESRCH), which a
    // stream would throw on, and is skipped as gone.
    const int file = open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      continue;
    }
    char buffer[1024];
    const ssize_t count = read(file, buffer, sizeof buffer);
    close(file);
    if (count <= 0) {
      continue;
    }
    const std::string stat(buffer, static_cast<std::size_t>(count));
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
      continue;
    }
    std::istringstream fields(stat.substr(end + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') {
      return true;
    }
  }
  return false;
}

void killGroupAtEnd(pid_t group) { send('g', true, std::to_string(group)); }
void forgetGroup(pid_t group) { send('g', false, std::to_string(group)); }
void removeAtEnd(const fs::path& path) { send('p', true, fs::absolute(path).string()); }
void forgetPath(const fs::path& path) { send('p', false, fs::absolute(path).string()); }
fs::path temporaryDirectory(const std::string& prefix) {
  const fs::path directory = freshDirectory(fs::temp_directory_path(), prefix);
  removeAtEnd(directory);
  return directory;
}

void removeNow(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  forgetPath(path);
}

void runAtEnd(const std::string& command) { send('c', true, command); }
void forgetCommand(const std::string& command) { send('c', false, command); }

void detachChild() {
  setpgid(0, 0);
  if (defenceInForce("death-signal")) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
  }
}

bool defenceInForce(const std::string& name) {
  const char* only = std::getenv("LUMADEL_TEST_ONLY_DEFENCE");
  if (only == nullptr || *only == '\0') {
    return true;
  }
  const std::string chosen = only;
  if (chosen != "death-signal" && chosen != "group-kill") {
    std::fprintf(stderr, "LUMADEL_TEST_ONLY_DEFENCE: unknown defence %s\n", only);
    std::abort();
  }
  return chosen == name;
}
