// The tests' display servers (tests/support/virtual_display.h): each kind is given a server
// of its own also where another server, in another /tmp, holds a display number by its
// abstract socket alone, and goes around another's socket file; a connection to a server the
// test did not start is told apart from one to its own; the lock that they take their
// numbers under holds one at a time. The same for the Xvfb of scripts/lib/virtual-display.sh,
// beside each thing that holds a number.

// GoogleTest before Xlib, which virtual_display.h includes: Xlib's macros (None, Bool)
// clash with GoogleTest's names.
// clang-format off
#include <gtest/gtest.h>
#include "virtual_display.h"
// clang-format on

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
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

std::string lockName(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Whether no server has anything on display `number`: no lock file, no socket file, no
// abstract socket. The test's stand-ins for other servers take such numbers alone, and
// under the lock that the tests' servers take theirs under, so that they remove or replace
// nothing of another's either.
bool numberIsFree(int number) {
  return !present(lockName(number)) && !present(abstractName(number)) &&
         !abstractSocketTaken(number);
}

// The lowest free number that `take` takes, under the lock that the tests' servers take
// theirs under; -1 where it took none. `take` fails where a server that looks without the
// lock took the number meanwhile.
int takeLowestFree(const std::function<bool(int)>& take) {
  const DisplayNumberLock lock;
  for (int number = 0; number < 64; ++number) {
    if (numberIsFree(number) && take(number)) {
      return number;
    }
  }
  return -1;
}

// A socket listening on `name`, as a file or in the abstract namespace; -1 if taken.
int listeningSocket(const std::string& name, bool abstract) {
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

// A file that a stand-in made, held open as it is (O_PATH, not following a link), so that no
// file made in its place later can have its inode number and pass for it: a socket's is
// given again at once when one is removed and another bound.
class MadeFile {
 public:
  MadeFile() = default;
  ~MadeFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;

  // Holds the file at `path`, and has it removed should the test process die.
  void hold(const fs::path& path) {
    path_ = path;
    fd_ = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    removeAtEnd(path_);
  }
  // Whether `path` still names the file held: not removed nor replaced.
  bool same() const {
    struct stat held {};
    struct stat seen {};
    return fd_ >= 0 && fstat(fd_, &held) == 0 && lstat(path_.c_str(), &seen) == 0 &&
           held.st_dev == seen.st_dev && held.st_ino == seen.st_ino;
  }
  // Removes it where it is still the one made: another that stands in its place now is not
  // the test's.
  void remove() {
    if (same()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
    if (!path_.empty()) {
      forgetPath(path_);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// What holds the display number that a server would try first, as a case makes it: its
// number (-1 where none was free), and whether it is as it was made and no client of the
// test's reached it.
class Holder {
 public:
  virtual ~Holder() = default;
  virtual int number() const = 0;
  virtual bool untouched() const = 0;
};

// Another server's display number as a test's server meets it from a system with a /tmp
// of its own: the abstract socket is held, but there is no lock file and no file socket
// of it here. It takes the lowest number that the servers would try first, accepts every
// connection and ends it at once, counting them.
class ForeignAbstractSocket : public Holder {
 public:
  ForeignAbstractSocket() {
    number_ = takeLowestFree([this](int number) {
      fd_ = listeningSocket(abstractName(number), true);
      return fd_ >= 0;
    });
    if (fd_ >= 0) {
      acceptor_ = std::thread([this] { acceptAll(); });
    }
  }
  ~ForeignAbstractSocket() override {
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

  int number() const override { return number_; }
  int connections() const { return connections_; }
  bool untouched() const override { return connections_ == 0; }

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
class ForeignSocketFile : public Holder {
 public:
  explicit ForeignSocketFile(bool live) {
    number_ = takeLowestFree([this, live](int number) {
      // A live server's abstract socket first: an X server that comes for the number fails
      // on it before it touches the file, so the file bound next is never another's.
      const std::string name = abstractName(number);
      const int abstract = live ? listeningSocket(name, true) : -1;
      const int file = !live || abstract >= 0 ? listeningSocket(name, false) : -1;
      if (file < 0) {
        if (abstract >= 0) {
          close(abstract);
        }
        return false;
      }
      made_.hold(name);
      if (live) {
        file_ = file;
        abstract_ = abstract;
      } else {
        close(file);  // the file stays, with nobody behind it
      }
      return true;
    });
  }
  ~ForeignSocketFile() override {
    for (const int fd : {file_, abstract_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    made_.remove();
  }
  ForeignSocketFile(const ForeignSocketFile&) = delete;
  ForeignSocketFile& operator=(const ForeignSocketFile&) = delete;

  int number() const override { return number_; }
  // Whether the file there is still the one made, not removed nor replaced.
  bool sameFile() const { return made_.same(); }
  bool untouched() const override { return sameFile(); }
  // Whether a client that goes by the file, as one in another network namespace must, is
  // answered: the connection is queued on the listening socket behind the file.
  bool answersThroughTheFile() const {
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, made_.path().c_str(), sizeof address.sun_path - 1);
    const bool connected =
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
  }

 private:
  int number_ = -1;
  MadeFile made_;
  int file_ = -1;
  int abstract_ = -1;
};

// An entry of the socket folder that is a link whose target has gone, on the lowest number
// that the servers would try first: no file behind it, yet an X server that takes the
// number removes it to bind its own socket there.
class ForeignLink : public Holder {
 public:
  ForeignLink() {
    number_ = takeLowestFree([this](int number) {
      const std::string name = abstractName(number);
      if (symlink((name + "-gone").c_str(), name.c_str()) != 0) {
        return false;
      }
      made_.hold(name);
      return true;
    });
  }
  ~ForeignLink() override { made_.remove(); }
  ForeignLink(const ForeignLink&) = delete;
  ForeignLink& operator=(const ForeignLink&) = delete;

  int number() const override { return number_; }
  bool untouched() const override { return made_.same(); }

 private:
  int number_ = -1;
  MadeFile made_;
};

// The lock file of a server that has not bound its sockets yet, or whose socket folder is
// another, on the lowest number that the servers would try first: nothing of it is in the
// socket folder, nor in the abstract namespace. It names this process, as X servers write
// it, so that no server takes it over as left by a process that has gone.
class ForeignLockFile : public Holder {
 public:
  ForeignLockFile() {
    number_ = takeLowestFree([this](int number) {
      const int fd = open(lockName(number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0) {
        return false;
      }
      made_.hold(lockName(number));
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      written_ = write(fd, text, static_cast<std::size_t>(length)) == length;
      close(fd);
      return true;
    });
  }
  ~ForeignLockFile() override { made_.remove(); }
  ForeignLockFile(const ForeignLockFile&) = delete;
  ForeignLockFile& operator=(const ForeignLockFile&) = delete;

  int number() const override { return written_ ? number_ : -1; }
  bool untouched() const override { return made_.same(); }

 private:
  int number_ = -1;
  bool written_ = false;
  MadeFile made_;
};

// A plain Xvfb of the test's own, which stands in for a server that the test's display
// support did not start (another test's, a desktop's), on the lowest free number.
class OtherXvfb {
 public:
  OtherXvfb() {
    // Xvfb ends at once where another server took the number meanwhile.
    takeLowestFree([this](int number) {
      start(number);
      return !number_.empty();
    });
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

// Set in a case's run in a socket folder of its own, to that folder.
constexpr char ownFolderVariable[] = "LUMADEL_TEST_OWN_SOCKET_FOLDER";

// Puts this process in a mount namespace of its own, as a container is, whose
// /tmp/.X11-unix is `folder`; all else stays the machine's, its abstract sockets and the
// lock files in /tmp among them. Mounts made there reach no other namespace. False where
// that takes a privilege that this process lacks (a user's run), or in a root that is no
// mount point (a chroot entered by hand).
bool enterOwnSocketFolder(const fs::path& folder) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(folder.c_str(), "/tmp/.X11-unix", nullptr, MS_BIND, nullptr) == 0;
}

// For a case that puts a stand-in for another server's file in the socket folder: runs it
// again in a child process whose socket folder is a fresh one of its own, and reports that
// run's verdict. There no other server of the machine comes for the number that the file
// holds, having looked before the file was there, and replaces it; nor does the case come
// near another's file. True where that run has given its verdict: the caller returns.
// False where the case is to run in this process: in that child, or where no mount
// namespace can be had, beside the machine's socket folder.
bool ranInOwnSocketFolder() {
  if (const char* folder = std::getenv(ownFolderVariable)) {
    if (!enterOwnSocketFolder(folder)) {
      ADD_FAILURE() << "cannot make " << folder << " this process's /tmp/.X11-unix";
      return true;
    }
    return false;
  }
  std::error_code error;
  if (fs::create_directory("/tmp/.X11-unix", error)) {  // to mount on
    chmod("/tmp/.X11-unix", 01777);
  }
  const fs::path folder = temporaryDirectory("lumadel-socket-folder");
  chmod(folder.c_str(), 01777);
  // Whether a child can enter such a namespace; it goes with the child.
  const pid_t probe = fork();
  if (probe == 0) {
    _exit(enterOwnSocketFolder(folder) ? 0 : 1);
  }
  int status = -1;
  if (probe < 0 || waitpid(probe, &status, 0) != probe || status != 0) {
    std::printf("no mount namespace here: the case meets the machine's socket folder\n");
    removeNow(folder);
    return false;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  ChildProcess run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name}, ".",
                   {{ownFolderVariable, folder.string()},
                    {"GTEST_OUTPUT", std::nullopt},
                    {"GTEST_REPEAT", std::nullopt},
                    {"GTEST_SHARD_INDEX", std::nullopt},
                    {"GTEST_TOTAL_SHARDS", std::nullopt},
                    {"GTEST_SHARD_STATUS_FILE", std::nullopt}},
                   ChildProcess::Stderr::Merge);
  const std::string output = run.readAll(hangSeconds);
  EXPECT_EQ(run.waitForExit(hangSeconds), 0) << output;
  EXPECT_NE(output.find("[ RUN      ] " + name + "\n"), std::string::npos)
      << "the run in " << folder << " did not run the case:\n"
      << output;
  std::printf("in a socket folder of its own, %s:\n%s", folder.c_str(), output.c_str());
  removeNow(folder);
  return true;
}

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
  if (ranInOwnSocketFolder()) {
    return;
  }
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
  // The programs that a test starts are told which process is its Xvfb.
  const char* named = std::getenv("LUMADEL_XVFB_PID");
  if (displayServer() == DisplayServer::Xvfb) {
    ucred peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(getsockopt(ConnectionNumber(own), SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    EXPECT_EQ(named != nullptr ? named : "", std::to_string(peer.pid));
  } else {
    EXPECT_EQ(named, nullptr) << "an Xvfb named where the server is Weston: " << named;
  }
  XCloseDisplay(foreign);
  XCloseDisplay(own);
}

// What holds the number that the script's Xvfb would try first, made by the case.
struct ScriptCase {
  const char* name;
  std::unique_ptr<Holder> (*make)();
};

void PrintTo(const ScriptCase& holder, std::ostream* out) { *out << holder.name; }

class DisplayScript : public ::testing::TestWithParam<ScriptCase> {};

// The Xvfb that Wine's runs outside the end-to-end tests get (scripts/lib/virtual-display.sh,
// through wine.sh --virtual-display), beside each thing that holds a number: it goes around
// it, with the peer of its connection as proof, and leaves it as it was.
TEST_P(DisplayScript, GivesWineAnXvfbOfItsOwnBeside) {
  if (ranInOwnSocketFolder()) {
    return;
  }
  const std::unique_ptr<Holder> holder = GetParam().make();
  ASSERT_GE(holder->number(), 0) << "no free display number to hold";
  const std::string held = ":" + std::to_string(holder->number());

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

  EXPECT_NE(given, held) << "the script's Xvfb took the number that " << GetParam().name
                         << " holds";
  Display* display = XOpenDisplay(given.c_str());
  ASSERT_NE(display, nullptr) << "cannot open " << given;
  ucred peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
  EXPECT_EQ(peer.pid, server) << given << " leads to another server";
  XCloseDisplay(display);

  // Xvfb removes its lock file and socket as it ends of SIGTERM.
  kill(server, SIGTERM);
  EXPECT_TRUE(script.waitForExit(hangSeconds));
  forgetPath("/tmp/.X" + number + "-lock");
  forgetPath("/tmp/.X11-unix/X" + number);
  EXPECT_TRUE(holder->untouched())
      << GetParam().name << " on " << held << " was removed or replaced, or a client reached it";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, DisplayScript,
    ::testing::Values(
        ScriptCase{
            "AForeignAbstractSocket",
            []() -> std::unique_ptr<Holder> { return std::make_unique<ForeignAbstractSocket>(); }},
        ScriptCase{
            "AStaleSocketFile",
            []() -> std::unique_ptr<Holder> { return std::make_unique<ForeignSocketFile>(false); }},
        ScriptCase{"ALinkToNothing",
                   []() -> std::unique_ptr<Holder> { return std::make_unique<ForeignLink>(); }},
        ScriptCase{
            "ALockFile",
            []() -> std::unique_ptr<Holder> { return std::make_unique<ForeignLockFile>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether process `pid` waits for a lock on the file of inode `inode`: /proc/locks has
// "N: -> FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF" for it, the arrow marking a
// request that another holder's lock keeps waiting.
bool waitsForLock(pid_t pid, ino_t inode) {
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, arrow, kind, advisory, mode, owner, file;
    if (fields >> slot >> arrow >> kind >> advisory >> mode >> owner >> file && arrow == "->" &&
        kind == "FLOCK" && owner == std::to_string(pid) &&
        file.substr(file.rfind(':') + 1) == std::to_string(inode)) {
      return true;
    }
  }
  return false;
}

// The next line that `fd` gives, or what came before its end or the hang limit.
std::string lineFrom(int fd) {
  std::string line;
  pollfd ready{fd, POLLIN, 0};
  char c = 0;
  while (poll(&ready, 1, static_cast<int>(hangSeconds * 1000)) == 1 && read(fd, &c, 1) == 1 &&
         c != '\n') {
    line += c;
  }
  return line;
}

// The lock that the tests' servers take their numbers under: while one holds it, another,
// here a second process, waits for it, and has it once the first lets go.
TEST(DisplayNumberLock, KeepsASecondHolderWaitingUntilTheFirstLetsGo) {
  // The second is started before the first holds the lock, which a process forked then
  // would hold too; it asks for the lock once told to, and says when it has it.
  int go[2];
  int said[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  const pid_t second = fork();
  if (second == 0) {
    detachChild();
    close(go[1]);
    close(said[0]);
    char c = 0;
    if (read(go[0], &c, 1) != 1) {
      _exit(1);
    }
    const DisplayNumberLock lock;
    const char taken[] = "taken\n";
    _exit(write(said[1], taken, sizeof taken - 1) == sizeof taken - 1 ? 0 : 1);
  }
  close(go[0]);
  close(said[1]);
  if (second > 0) {
    killGroupAtEnd(second);
    std::optional<DisplayNumberLock> first(std::in_place);
    struct stat folder {};
    stat("/tmp/.X11-unix", &folder);
    EXPECT_EQ(write(go[1], "g", 1), 1);

    // Until /proc/locks shows the second waiting, or the second says that it has the lock.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(hangSeconds));
    pollfd output{said[0], POLLIN, 0};
    bool waits = false;
    while (!waits && poll(&output, 1, 10) == 0 && std::chrono::steady_clock::now() < deadline) {
      waits = waitsForLock(second, folder.st_ino);
    }
    EXPECT_TRUE(waits) << "the second holder had the lock while the first held it";

    first.reset();
    EXPECT_EQ(lineFrom(said[0]), "taken")
        << "the second holder did not have the lock once the first let go";
    kill(-second, SIGKILL);
    waitpid(second, nullptr, 0);
    forgetGroup(second);
  }
  close(go[1]);
  close(said[0]);
  EXPECT_GT(second, 0) << "cannot fork";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DisplayServers,
                         ::testing::Values(ServerKind{"Xvfb", "xvfb"},
                                           ServerKind{"WestonWithXWayland", "weston"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
