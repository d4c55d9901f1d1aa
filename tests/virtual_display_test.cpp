// The tests' display servers (tests/support/virtual_display.h): each kind is given a server
// of its own also where another server, in another /tmp, holds a display number by its
// abstract socket alone; and a connection to a server the test did not start is told apart
// from one to its own.

// GoogleTest before Xlib, which virtual_display.h includes: Xlib's macros (None, Bool)
// clash with GoogleTest's names.
// clang-format off
#include <gtest/gtest.h>
#include "virtual_display.h"
// clang-format on

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cleanup.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::string abstractName(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

bool abstractSocketTaken(int number) {
  std::ifstream table("/proc/net/unix");
  const std::string name = " @" + abstractName(number);
  std::string line;
  while (std::getline(table, line)) {
    if (line.size() >= name.size() &&
        line.compare(line.size() - name.size(), name.size(), name) == 0) {
      return true;
    }
  }
  return false;
}

// Whether no server has anything on display `number`: no lock file, no socket file, no
// abstract socket. The test's stand-ins for other servers take such numbers alone, so that
// they remove or replace nothing of another's either.
bool numberIsFree(int number) {
  std::error_code error;
  return !fs::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
         fs::symlink_status(abstractName(number), error).type() == fs::file_type::not_found &&
         !abstractSocketTaken(number);
}

// Another server's display number as a test's server meets it from a system with a /tmp
// of its own: the abstract socket is held, but there is no lock file and no file socket
// of it here. It takes the lowest number that the servers would try first, accepts every
// connection and ends it at once, counting them.
class ForeignAbstractSocket {
 public:
  ForeignAbstractSocket() {
    for (int number = 0; number < 64 && fd_ < 0; ++number) {
      if (!numberIsFree(number)) {
        continue;
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = abstractName(number);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 16) == 0) {
        fd_ = fd;
        number_ = number;
      } else {
        close(fd);  // taken in the meantime by a server of a test beside this one
      }
    }
    if (fd_ >= 0) {
      acceptor_ = std::thread([this] { acceptAll(); });
    }
  }
  ~ForeignAbstractSocket() {
    stop_ = true;
    if (acceptor_.joinable()) {
      acceptor_.join();
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  ForeignAbstractSocket(const ForeignAbstractSocket&) = delete;
  ForeignAbstractSocket& operator=(const ForeignAbstractSocket&) = delete;

  int number() const { return number_; }
  int connections() const { return connections_; }

 private:
  void acceptAll() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) == 1) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++connections_;
          close(client);
        }
      }
    }
  }

  int fd_ = -1;
  int number_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

// What another server leaves in the socket folder, as a test's server meets it beside a
// container or another user that shares /tmp/.X11-unix: on the lowest number that the servers
// would try first, the socket file, with no lock file here (the other /tmp holds it), and
// either nobody behind it (a stale socket, another user's) or a live server that also holds
// the abstract socket. The test made it, so it may look at it and remove it; the servers
// must leave it as it is.
class ForeignSocketFile {
 public:
  explicit ForeignSocketFile(bool live) {
    std::error_code error;
    if (fs::create_directory("/tmp/.X11-unix", error)) {
      chmod("/tmp/.X11-unix", 01777);
    }
    for (int number = 0; number < 64 && number_ < 0; ++number) {
      const fs::path path = abstractName(number);
      if (!numberIsFree(number)) {
        continue;
      }
      const int file = listeningSocket(path.string(), false);
      if (file < 0) {
        continue;  // taken in the meantime by a server of a test beside this one
      }
      const int abstract = live ? listeningSocket(path.string(), true) : -1;
      if (live && abstract < 0) {
        close(file);
        fs::remove(path, error);
        continue;
      }
      number_ = number;
      path_ = path;
      removeAtEnd(path_);
      struct stat seen {};
      stat(path_.c_str(), &seen);
      inode_ = seen.st_ino;
      if (live) {
        file_ = file;
        abstract_ = abstract;
      } else {
        close(file);  // the file stays, with nobody behind it
      }
    }
  }
  ~ForeignSocketFile() {
    for (const int fd : {file_, abstract_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    // Only the file it made: another that stands in its place now is not the test's.
    if (sameFile()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
    if (number_ >= 0) {
      forgetPath(path_);
    }
  }
  ForeignSocketFile(const ForeignSocketFile&) = delete;
  ForeignSocketFile& operator=(const ForeignSocketFile&) = delete;

  int number() const { return number_; }
  // Whether the file there is still the one made, not removed nor replaced.
  bool sameFile() const {
    struct stat seen {};
    return number_ >= 0 && lstat(path_.c_str(), &seen) == 0 && seen.st_ino == inode_;
  }
  // Whether a client that goes by the file, as one in another network namespace must, is
  // answered: the connection is queued on the listening socket behind the file.
  bool answersThroughTheFile() const {
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
  }

 private:
  // A socket listening on `name`, as a file or in the abstract namespace; -1 if taken.
  static int listeningSocket(const std::string& name, bool abstract) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                                             name.size() + (abstract ? 0 : 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int number_ = -1;
  fs::path path_;
  ino_t inode_ = 0;
  int file_ = -1;
  int abstract_ = -1;
};

// A plain Xvfb of the test's own, which stands in for a server that the test's display
// support did not start (another test's, a desktop's), on the lowest free number.
class OtherXvfb {
 public:
  OtherXvfb() {
    for (int number = 0; number < 64 && number_.empty(); ++number) {
      if (numberIsFree(number)) {
        start(number);  // ends at once where another server took the number meanwhile
      }
    }
    if (!number_.empty()) {
      removeAtEnd("/tmp/.X" + number_ + "-lock");
      removeAtEnd("/tmp/.X11-unix/X" + number_);
    }
  }
  ~OtherXvfb() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      forgetGroup(pid_);
    }
    if (!number_.empty()) {
      // Xvfb removes them as it ends.
      forgetPath("/tmp/.X" + number_ + "-lock");
      forgetPath("/tmp/.X11-unix/X" + number_);
    }
  }
  OtherXvfb(const OtherXvfb&) = delete;
  OtherXvfb& operator=(const OtherXvfb&) = delete;

  // ":N", or empty when it did not start.
  std::string display() const { return number_.empty() ? "" : ":" + number_; }

 private:
  // Xvfb on display `number`, with its number read back once it accepts clients.
  void start(int number) {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      detachChild();
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != fds[1]) {
          close(fd);
        }
      }
      const std::string name = ":" + std::to_string(number);
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", std::to_string(fds[1]).c_str(),
             "-nolisten", "tcp", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    killGroupAtEnd(pid_);
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
      number_ += c;
    }
    close(fds[0]);
    if (number_.empty()) {
      waitpid(pid_, nullptr, 0);
      forgetGroup(pid_);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string number_;
};

struct ServerKind {
  const char* name;
  const char* variable;  // LUMADEL_TEST_DISPLAY
};

void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

// Each case runs with the display kind it names, and with the test's display stopped
// afterwards, so that the cases also follow one another in one process.
class DisplayServers : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    const char* before = std::getenv("LUMADEL_TEST_DISPLAY");
    if (before != nullptr) {
      saved_ = before;
    }
    setenv("LUMADEL_TEST_DISPLAY", GetParam().variable, 1);
    // Weston takes a number whose abstract socket another holds where glibc finds no
    // time zone; with one, it skips the number itself. Which of the two this run is.
    std::printf("time zone: %s\n", std::getenv("TZ") != nullptr   ? "TZ set"
                                   : fs::exists("/etc/localtime") ? "/etc/localtime"
                                                                  : "none");
  }
  void TearDown() override {
    stopVirtualDisplay();
    if (saved_) {
      setenv("LUMADEL_TEST_DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("LUMADEL_TEST_DISPLAY");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_P(DisplayServers, GivesTheTestItsOwnServerBesideAForeignAbstractSocket) {
  const ForeignAbstractSocket foreign;
  ASSERT_GE(foreign.number(), 0) << "no free display number to hold";
  const std::string held = ":" + std::to_string(foreign.number());

  const std::string given = startVirtualDisplay();
  EXPECT_NE(given, held) << "the test was given the number that another server holds";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "cannot open " << given;
  EXPECT_TRUE(reachesOwnServer(display)) << given << " leads to another server";
  XCloseDisplay(display);
  EXPECT_EQ(foreign.connections(), 0) << "a client of the test reached the server on " << held;
}

// A socket file of another server on the lowest free number: the test's server goes
// around it, and when it has ended the file is still there, the same one; a live server's
// still answers through it.
TEST_P(DisplayServers, LeavesAnotherServersSocketFileAsItIs) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "a live server's socket in a shared folder" : "a stale socket");
    const ForeignSocketFile foreign(live);
    ASSERT_GE(foreign.number(), 0) << "no free display number to hold";
    const std::string held = ":" + std::to_string(foreign.number());

    const std::string given = startVirtualDisplay();
    ASSERT_NE(given, held) << "the test was given the number of another server's socket";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "cannot open " << given;
    EXPECT_TRUE(reachesOwnServer(display)) << given << " leads to another server";
    XCloseDisplay(display);
    stopVirtualDisplay();
    EXPECT_TRUE(foreign.sameFile()) << "the socket file of " << held << " was removed or replaced";
    if (live) {
      EXPECT_TRUE(foreign.answersThroughTheFile()) << held << " no longer answers by its file";
    }
  }
}

TEST_P(DisplayServers, TellsItsOwnServerFromOneItDidNotStart) {
  startVirtualDisplay();
  const OtherXvfb other;
  ASSERT_FALSE(other.display().empty()) << "the other Xvfb did not start";

  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  Display* foreign = XOpenDisplay(other.display().c_str());
  ASSERT_NE(foreign, nullptr) << "cannot open " << other.display();
  EXPECT_TRUE(reachesOwnServer(own));
  EXPECT_FALSE(reachesOwnServer(foreign)) << other.display() << " was taken for the test's own";
  XCloseDisplay(foreign);
  XCloseDisplay(own);
}

// The Xvfb that Wine's runs outside the end-to-end tests get (scripts/lib/virtual-display.sh,
// through wine.sh --virtual-display): the same, with the peer of its connection as proof.
TEST(DisplayScript, GivesWineAnXvfbOfItsOwnBesideAForeignAbstractSocket) {
  const ForeignAbstractSocket foreign;
  ASSERT_GE(foreign.number(), 0) << "no free display number to hold";
  const std::string held = ":" + std::to_string(foreign.number());

  ChildProcess script({"/bin/bash", "-c",
                       "source \"$1\" && start_virtual_display && "
                       "echo \"$DISPLAY $virtual_display_pid\" && wait \"$virtual_display_pid\"",
                       "bash", LUMADEL_DATA_DIR "/../scripts/lib/virtual-display.sh"},
                      ".");
  const std::optional<std::string> line = script.readLine(hangSeconds);
  ASSERT_TRUE(line) << "virtual-display.sh reported no display";
  const std::string given = line->substr(0, line->find(' '));
  const pid_t server = std::stoi(line->substr(line->find(' ') + 1));
  const std::string number = given.substr(1);
  removeAtEnd("/tmp/.X" + number + "-lock");
  removeAtEnd("/tmp/.X11-unix/X" + number);

  EXPECT_NE(given, held) << "the script's Xvfb took the number that another server holds";
  Display* display = XOpenDisplay(given.c_str());
  ASSERT_NE(display, nullptr) << "cannot open " << given;
  ucred peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
  EXPECT_EQ(peer.pid, server) << given << " leads to another server";
  XCloseDisplay(display);
  EXPECT_EQ(foreign.connections(), 0) << "a client reached the server on " << held;

  // Xvfb removes its lock file and socket as it ends of SIGTERM.
  kill(server, SIGTERM);
  EXPECT_TRUE(script.waitForExit(hangSeconds));
  forgetPath("/tmp/.X" + number + "-lock");
  forgetPath("/tmp/.X11-unix/X" + number);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DisplayServers,
                         ::testing::Values(ServerKind{"Xvfb", "xvfb"},
                                           ServerKind{"WestonWithXWayland", "weston"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
