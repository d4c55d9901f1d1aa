// Xvfb is started on a free display number with -displayfd, which reports the number on a
// pipe once the server accepts connections. Weston picks a free display for XWayland,
// names it in its log, and starts XWayland when the first X client connects.
//
// X clients try a display's abstract socket (@/tmp/.X11-unix/XN) before its file socket.
// Abstract sockets belong to the network namespace, not to the file system: a system in a
// folder with a /tmp of its own (scripts/support/fresh-debian.sh) shares them with the machine, so
// its lock files and file sockets say nothing of the machine's displays. Xvfb skips a
// number whose abstract socket another server holds, and so does Weston (10, 14) where glibc
// finds a time zone; with neither /etc/localtime nor TZ, Weston takes the number and
// goes on with the file socket alone, and its clients reach the other server. So a server
// here counts as started only once it holds the abstract socket of its number itself; one
// that does not is kept while the next is tried, so that the next skips its number, and is
// stopped afterwards.
//
// A display number may also be in the way through its files alone: another server's socket
// file in a socket folder shared with a container or another user, whose lock file lies in
// another /tmp, or a stale one that a server left. Both Xvfb and Weston remove a socket file
// where they take the number, and so would remove or replace another's. So the support
// takes only numbers with no lock file, no socket file and no abstract socket: Xvfb is given
// the lowest of them, and Weston, which picks its own number and skips those with a lock
// file of a live process, meets a lock file of the test's on every number that has a
// socket file and no lock file while it picks. The tests' servers look and take their
// numbers one at a time (DisplayNumberLock). A lock file whose process has gone is still
// in the way: Weston, like X servers, takes such a number over where it may remove the file.
//
// Each server runs in a process group of its own, with nothing of the test's output open,
// and is killed with the test process if that dies; the cleanup helper (cleanup.h) then
// removes what it leaves.
#include "virtual_display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cleanup.h"
#include "platform.h"
#include "spawn.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A server started by this process, and what it may leave behind if killed.
struct Server {
  pid_t pid = -1;
  std::string number;  // the display number, without the colon
  fs::path directory;  // its log, and Weston's XDG_RUNTIME_DIR; private to this process
};

Server running;
std::string displayName;
std::vector<std::string> extraXvfbOptions;

void stopAtExit() { stopVirtualDisplay(); }

[[noreturn]] void fail(const std::string& what, const fs::path& log = {}) {
  if (!log.empty()) {
    std::ifstream in(log);
    std::fprintf(
        stderr, "%s",
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}.c_str());
  }
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

fs::path lockFile(const std::string& number) { return "/tmp/.X" + number + "-lock"; }
fs::path socketFile(const std::string& number) { return "/tmp/.X11-unix/X" + number; }

// The inodes of the sockets that process `pid` has open.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The inodes of the sockets bound to display `number`'s abstract name, the one clients
// reach first.
std::set<std::string> abstractSocketInodes(const std::string& number) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  const std::string name = "@" + socketFile(number).string();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path &&
        path == name) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether process `pid` holds the abstract socket of display `number`.
bool holdsAbstractSocket(pid_t pid, const std::string& number) {
  const std::set<std::string> own = socketInodes(pid);
  for (const std::string& inode : abstractSocketInodes(number)) {
    if (own.count(inode) != 0) {
      return true;
    }
  }
  return false;
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Whether no other server has anything on display `number`: no lock file, socket file or
// abstract socket.
bool isFree(int number) {
  const std::string name = std::to_string(number);
  return !present(lockFile(name)) && !present(socketFile(name)) &&
         abstractSocketInodes(name).empty();
}

constexpr int highestNumber = 256;

// The lowest free number from `first` on; a failure when there is none.
int lowestFree(int first) {
  for (int number = first; number <= highestNumber; ++number) {
    if (isFree(number)) {
      return number;
    }
  }
  fail("no free display number from :" + std::to_string(first) +
       " to :" + std::to_string(highestNumber));
}

// Lock files of this process on the numbers that have a socket file and no lock file, so
// that Weston skips them: all of them, since a stand-in server of a test (one not started
// here) may take the lowest free number meanwhile and send Weston further; none is made
// where a lock file came meanwhile. Each is removed by releaseNumbers, or when this process
// ends.
std::vector<fs::path> holdNumbersWithSocketFiles() {
  std::vector<fs::path> held;
  for (int number = 0; number <= highestNumber; ++number) {
    const std::string name = std::to_string(number);
    if (!present(socketFile(name))) {
      continue;
    }
    const int fd = open(lockFile(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
      continue;
    }
    removeAtEnd(lockFile(name));
    // As X servers write it: the process id in ten columns and a newline.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    close(fd);
    held.push_back(lockFile(name));
    if (!written) {
      fail("cannot write " + lockFile(name).string());
    }
  }
  return held;
}

void releaseNumbers(std::vector<fs::path>& held) {
  for (const fs::path& lock : held) {
    std::error_code ignored;
    fs::remove(lock, ignored);
    forgetPath(lock);
  }
  held.clear();
}

// Starts `argv` as a server: in a group of its own, killed if this process dies, with
// standard input and output on /dev/null, its standard error in `log`, and nothing else of
// this process's open but `keep`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, int keep = -1,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  SpawnOptions options;
  options.command = argv;
  options.searchPath = true;
  options.environment.assign(environment.begin(), environment.end());
  options.input = null;
  options.output = null;
  options.error = err >= 0 ? err : null;
  options.closeInherited = true;
  options.keep = keep;
  const pid_t pid = spawnChild(options);
  for (const int fd : {null, err}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  return pid;
}

// Ends the server's group and removes what it leaves: its lock file and socket file where
// they are still its own, and its folder.
void stop(Server& server) {
  if (server.pid > 0) {
    kill(-server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    // XWayland and Weston's clients go with their compositor.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (groupRunning(server.pid) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-server.pid, SIGKILL);
    if (!server.number.empty()) {
      std::ifstream lock(lockFile(server.number));
      pid_t owner = 0;
      if (lock >> owner && owner == server.pid) {
        std::error_code ignored;
        fs::remove(socketFile(server.number), ignored);
        fs::remove(lockFile(server.number), ignored);
      }
      forgetPath(socketFile(server.number));
      forgetPath(lockFile(server.number));
    }
    forgetGroup(server.pid);
  }
  if (!server.directory.empty()) {
    removeNow(server.directory);
  }
  server = Server{};
}

// The number that Xvfb reports on `fd` once it accepts connections, or nothing if it ends
// first.
std::string readNumber(int fd) {
  std::string number;
  char c = 0;
  for (;;) {
    const ssize_t count = read(fd, &c, 1);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count != 1 || c == '\n') {
      return number;
    }
    number += c;
  }
}

// Xvfb on the display given; one that another server took meanwhile ends it at once.
Server tryXvfb(const std::string& number) {
  Server server;
  server.directory = temporaryDirectory("lumadel-xvfb");
  int fds[2];
  if (pipe(fds) != 0) {
    fail("pipe failed");
  }
  std::vector<std::string> argv = {"Xvfb", ":" + number};
  const std::vector<std::string> options = {
      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
      "-noreset"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), extraXvfbOptions.begin(), extraXvfbOptions.end());
  server.pid = spawn(argv, server.directory / "server.log", fds[1]);
  close(fds[1]);
  server.number = readNumber(fds[0]);
  close(fds[0]);
  if (server.number.empty()) {
    // The caller goes on with the next number; the log stays until the next try.
    waitpid(server.pid, nullptr, 0);
    forgetGroup(server.pid);
    server.pid = -1;
    return server;
  }
  removeAtEnd(socketFile(server.number));
  return server;
}

// Weston's headless backend with XWayland, on the display number that Weston picks.
Server tryWeston() {
  Server server;
  server.directory = temporaryDirectory("lumadel-weston");
  fs::permissions(server.directory, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path log = server.directory / "weston.log";
  std::vector<fs::path> held = holdNumbersWithSocketFiles();
  server.pid =
      spawn({"weston", "--backend=headless-backend.so", "--xwayland", "--socket=lumadel-test",
             "--width=1024", "--height=768", "--idle-time=0", "--log=" + log.string()},
            server.directory / "server.log", -1, {{"XDG_RUNTIME_DIR", server.directory.string()}});
  const std::regex listening("xserver listening on display :([0-9]+)");
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < deadline) {
    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::smatch match;
    if (std::regex_search(text, match, listening)) {
      server.number = match[1];
      removeAtEnd(lockFile(server.number));
      removeAtEnd(socketFile(server.number));
      releaseNumbers(held);
      return server;
    }
    if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
      forgetGroup(server.pid);
      server.pid = -1;
      releaseNumbers(held);
      fail("weston ended before XWayland was ready", log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fail("weston named no XWayland display within 5 minutes", log);
}

// A server that holds its display's abstract socket. Those started on the way that do not
// are kept until then, each holding its number, and then stopped.
Server startOwnServer() {
  std::vector<Server> others;
  Server server;
  int next = 0;  // Xvfb: the lowest number to try
  std::string failures;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const DisplayNumberLock lock;
    if (displayServer() == DisplayServer::Weston) {
      server = tryWeston();
    } else {
      const int number = lowestFree(next);
      server = tryXvfb(std::to_string(number));
      if (server.pid < 0) {
        // Taken meanwhile, by a server of a test beside this one.
        std::ifstream in(server.directory / "server.log");
        failures = ":" + std::to_string(number) + ": " +
                   std::string{std::istreambuf_iterator<char>(in), {}};
        next = number + 1;
        stop(server);
        continue;
      }
    }
    if (holdsAbstractSocket(server.pid, server.number)) {
      for (Server& other : others) {
        stop(other);
      }
      return server;
    }
    std::fprintf(stderr, "display :%s is not its server's alone; trying another\n",
                 server.number.c_str());
    next = std::stoi(server.number) + 1;
    others.push_back(server);
  }
  for (Server& other : others) {
    stop(other);
  }
  fail(failures + "no display number of its own for the test's server");
}

}  // namespace

const std::string& startVirtualDisplay(const std::vector<std::string>& xvfbOptions) {
  if (!displayName.empty()) {
    return displayName;
  }
  extraXvfbOptions = xvfbOptions;
  running = startOwnServer();
  displayName = ":" + running.number;
  setenv("DISPLAY", displayName.c_str(), 1);
  // What a failed wait of the menu session names as the test's server among those that a
  // client of the display may reach.
  if (displayServer() == DisplayServer::Xvfb) {
    setenv("LUMADEL_XVFB_PID", std::to_string(running.pid).c_str(), 1);
  }
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  static const bool stopsAtExit = std::atexit(stopAtExit) == 0;
  (void)stopsAtExit;
  return displayName;
}

bool reachesOwnServer(Display* display) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (display == nullptr || running.pid <= 0 ||
      getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return false;
  }
  // XWayland is Weston's child, in Weston's process group.
  return peer.pid == running.pid || getpgid(peer.pid) == running.pid;
}

void stopVirtualDisplay() {
  stop(running);
  displayName.clear();
  unsetenv("LUMADEL_XVFB_PID");
}

// What the lock keeps true: what one holder saw free stays free until it has its number,
// and a number that it saw as free is not the one that Weston, going past a number taken
// meanwhile, finds with a socket file on it.
DisplayNumberLock::DisplayNumberLock() {
  // Weston binds XWayland's file socket there and ends if the folder is missing, as it is
  // in a fresh /tmp that no X server has used yet.
  std::error_code error;
  if (fs::create_directory("/tmp/.X11-unix", error)) {
    chmod("/tmp/.X11-unix", 01777);
  }
  fd_ = open("/tmp/.X11-unix", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DisplayNumberLock::~DisplayNumberLock() {
  if (fd_ >= 0) {
    close(fd_);
  }
}
