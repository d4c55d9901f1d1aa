// What a child started by the tests' spawn routine (tests/support/spawn.h) has of the test
// process: its own process group, the descriptors asked for and no others, the environment
// and folder asked for; that it dies with the process that started it; and that a program
// started by ChildProcess holds none of the support's own descriptors.
#include "spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "child_process.h"
#include "cleanup.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// Two descriptors the test holds while it spawns: one that a child inherits unless it closes
// inherited ones, one opened close-on-exec that no child ever has.
struct Inheritable {
  Inheritable() {
    plain = open("/dev/null", O_RDONLY);
    closeOnExec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Inheritable() {
    close(plain);
    close(closeOnExec);
  }
  int plain;
  int closeOnExec;
};

// A `cat` started with `options` (its input and output set to pipes of the test's), seen
// once it runs: a line written to it has come back.
struct Started {
  pid_t pid = -1;
  std::set<int> descriptors;
  std::string environment;  // NUL-separated, as /proc shows it
  fs::path folder;
  pid_t group = -1;
  std::optional<int> status;  // when it ended instead of running
};

Started startCat(SpawnOptions options) {
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  options.input = in[0];
  options.output = out[1];
  Started seen;
  seen.pid = spawnChild(options);
  close(in[0]);
  close(out[1]);
  // A child that ended at once has closed the pipe: the write fails instead of killing the
  // test.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  const bool written = write(in[1], "x\n", 2) == 2;
  signal(SIGPIPE, previous);
  char echoed[2] = {};
  if (written && read(out[0], echoed, 2) == 2) {
    const std::string proc = "/proc/" + std::to_string(seen.pid);
    for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
      seen.descriptors.insert(std::stoi(entry.path().filename().string()));
    }
    std::ifstream environ(proc + "/environ");
    seen.environment.assign(std::istreambuf_iterator<char>(environ),
                            std::istreambuf_iterator<char>());
    seen.folder = fs::read_symlink(proc + "/cwd");
    seen.group = getpgid(seen.pid);
  }
  close(in[1]);
  close(out[0]);
  int raw = 0;
  EXPECT_EQ(waitpid(seen.pid, &raw, 0), seen.pid);
  forgetGroup(seen.pid);
  if (seen.descriptors.empty()) {
    seen.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  }
  return seen;
}

bool hasVariable(const std::string& environment, const std::string& assignment) {
  return ("\0" + environment).find(std::string(1, '\0') + assignment + '\0') != std::string::npos;
}

TEST(Spawn, TheChildLeadsAProcessGroupOfItsOwn) {
  SpawnOptions options;
  options.command = {"/bin/cat"};
  const Started cat = startCat(options);
  ASSERT_FALSE(cat.status) << "cat ended with " << *cat.status;
  EXPECT_EQ(cat.group, cat.pid);
  EXPECT_NE(cat.group, getpgrp());
}

struct DescriptorCase {
  const char* name;
  bool closeInherited;
  bool keepPlain;
  bool plainSeen;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class SpawnDescriptors : public testing::TestWithParam<DescriptorCase> {};

// The child's standard input and output are the pipes given (the line came back), its
// standard error this process's, and of the rest only what the options let through.
TEST_P(SpawnDescriptors, TheChildHasTheThreeAndOnlyWhatIsLetThrough) {
  const Inheritable held;
  SpawnOptions options;
  options.command = {"/bin/cat"};
  options.closeInherited = GetParam().closeInherited;
  options.keep = GetParam().keepPlain ? held.plain : -1;
  const Started cat = startCat(options);
  ASSERT_FALSE(cat.status) << "cat ended with " << *cat.status;
  std::set<int> expected = {0, 1, 2};
  if (GetParam().plainSeen) {
    expected.insert(held.plain);
  }
  // Without closing, the child also has whatever else the test process holds open
  // (GoogleTest's, ctest's): only the two of this test are checked then.
  if (!GetParam().closeInherited) {
    EXPECT_TRUE(cat.descriptors.count(held.plain));
    EXPECT_FALSE(cat.descriptors.count(held.closeOnExec));
    for (int fd : {0, 1, 2}) {
      EXPECT_TRUE(cat.descriptors.count(fd)) << fd;
    }
  } else {
    EXPECT_EQ(cat.descriptors, expected);
  }
}

const DescriptorCase descriptorCases[] = {
    {"Inherited", false, false, true},
    {"AllClosed", true, false, false},
    {"AllClosedButTheKeptOne", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Options, SpawnDescriptors, testing::ValuesIn(descriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Spawn, TheChildHasTheEnvironmentAndFolderAskedFor) {
  setenv("LUMADEL_SPAWN_GONE", "1", 1);
  setenv("LUMADEL_SPAWN_STAYS", "1", 1);
  const fs::path folder = temporaryDirectory("lumadel-spawn");
  SpawnOptions options;
  options.command = {"/bin/cat"};
  options.workingDirectory = folder.string();
  options.environment = {{"LUMADEL_SPAWN_SET", "a b"}, {"LUMADEL_SPAWN_GONE", std::nullopt}};
  const Started cat = startCat(options);
  unsetenv("LUMADEL_SPAWN_GONE");
  unsetenv("LUMADEL_SPAWN_STAYS");
  ASSERT_FALSE(cat.status) << "cat ended with " << *cat.status;
  EXPECT_TRUE(hasVariable(cat.environment, "LUMADEL_SPAWN_SET=a b"));
  EXPECT_TRUE(hasVariable(cat.environment, "LUMADEL_SPAWN_STAYS=1"));
  EXPECT_EQ(cat.environment.find("LUMADEL_SPAWN_GONE"), std::string::npos);
  EXPECT_EQ(cat.folder, fs::canonical(folder));
  removeNow(folder);
}

struct StartCase {
  const char* name;
  const char* program;
  bool searchPath;
  const char* folder;
  std::optional<int> status;  // nothing: it runs
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class SpawnStarts : public testing::TestWithParam<StartCase> {};

TEST_P(SpawnStarts, RunsOrEndsWithTheShellsStatus) {
  SpawnOptions options;
  options.command = {GetParam().program};
  options.searchPath = GetParam().searchPath;
  options.workingDirectory = GetParam().folder;
  const Started cat = startCat(options);
  EXPECT_EQ(cat.status, GetParam().status);
}

const StartCase startCases[] = {
    {"APath", "/bin/cat", false, "", std::nullopt},
    {"ANameLookedUpInPath", "cat", true, "", std::nullopt},
    {"ANameTakenAsAPath", "cat", false, "/", 127},
    {"AMissingProgram", "/nonexistent/lumadel-no-program", true, "", 127},
    {"AMissingFolder", "/bin/cat", false, "/nonexistent/lumadel-no-folder", 126},
};

INSTANTIATE_TEST_SUITE_P(Programs, SpawnStarts, testing::ValuesIn(startCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

// Whether process `pid` is gone or only a zombie, whose parent has not reaped it yet.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  const auto end = line.rfind(')');
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'Z';
}

struct DeathCase {
  const char* name;
  bool parentWaitsForTheChild;  // or ends at once, maybe before the child has set itself up
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

class SpawnDeath : public testing::TestWithParam<DeathCase> {};

// A child does not outlive its parent: a process that spawns one and ends, while this test
// (which shares its cleanup helper) still runs, leaves nothing.
TEST_P(SpawnDeath, TheChildDiesWithTheProcessThatStartedIt) {
  if (!defenceInForce("death-signal")) {
    GTEST_SKIP() << "the death signal is left out";
  }
  // The cleanup helper starts now, so that the process below shares it and its own end
  // closes nothing that the helper waits for.
  const fs::path folder = temporaryDirectory("lumadel-spawn");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(report[0]);
    if (!GetParam().parentWaitsForTheChild) {
      // On one CPU with its child, the parent runs on after the fork and ends before the
      // child has set itself up, as a test killed at that moment would.
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    SpawnOptions options;
    options.closeInherited = true;
    pid_t child = -1;
    if (GetParam().parentWaitsForTheChild) {
      // Its word comes once it runs, its death signal set; it never writes again, so the
      // pipe's end takes nothing from it.
      int up[2];
      if (pipe(up) != 0) {
        _exit(1);
      }
      options.command = {"/bin/sh", "-c", "echo up; exec sleep infinity"};
      options.output = up[1];
      child = spawnChild(options);
      close(up[1]);
      char c = 0;
      if (read(up[0], &c, 1) != 1) {
        _exit(1);
      }
    } else {
      options.command = {"/bin/sleep", "infinity"};
      child = spawnChild(options);
    }
    if (write(report[1], &child, sizeof child) != sizeof child) {
      _exit(1);
    }
    _exit(0);
  }
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  EXPECT_EQ(status, 0);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds);
  while (!gone(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone(child)) << "the child " << child << " outlived its parent";
  kill(-child, SIGKILL);
  forgetGroup(child);
  removeNow(folder);
}

const DeathCase deathCases[] = {
    {"EndingAtOnce", false},
    {"EndingOnceTheChildRuns", true},
};

INSTANTIATE_TEST_SUITE_P(Parents, SpawnDeath, testing::ValuesIn(deathCases),
                         [](const testing::TestParamInfo<DeathCase>& info) {
                           return std::string(info.param.name);
                         });

// What a process holds open: each descriptor, with what it leads to ("pipe:[1234]") and
// whether it reads or writes ("pipe:[1234] w"), as /proc shows them.
std::map<int, std::string> openDescriptors(const std::string& pid) {
  std::map<int, std::string> open;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", error)) {
    const std::string fd = entry.path().filename().string();
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    std::string field, flags;
    while (info >> field && field != "flags:") {
    }
    info >> flags;  // octal; the lowest digit's access mode: 0 read, 1 write, 2 both
    const char mode = flags.empty() ? '?' : "rwb?????"[(flags.back() - '0') & 7];
    open[std::stoi(fd)] = fs::read_symlink(entry.path(), error).string() + " " + mode;
  }
  return open;
}

std::string listed(const std::map<int, std::string>& descriptors) {
  std::string text;
  for (const auto& [fd, target] : descriptors) {
    text += "  " + std::to_string(fd) + " " + target + "\n";
  }
  return text;
}

// A program under test, started by ChildProcess, holds nothing that the test support opened
// for itself: not the read end of its own output pipe nor the original of its write end, nor
// the cleanup helper's channel, which a child that outlived the test would keep open, so
// that the helper would never start its work. The test's process is its own, as ctest runs
// it: what it holds at the start (ctest's, GoogleTest's) is not the support's.
TEST(ChildProcess, TheChildHoldsNoneOfTheSupportsDescriptors) {
  std::set<std::string> before;
  for (const auto& [fd, target] : openDescriptors("self")) {
    before.insert(target);
  }
  // The first child makes the cleanup helper's channel, after its own fork.
  const ChildProcess first({"/bin/true"}, ".");
  ChildProcess child({"/bin/sh", "-c", "echo $$ && exec sleep infinity"}, ".");
  const std::optional<std::string> pid = child.readLine(hangSeconds);
  ASSERT_TRUE(pid) << "the child said nothing";

  const std::map<int, std::string> test = openDescriptors("self");
  std::set<std::string> supports;
  for (const auto& [fd, target] : test) {
    if (before.count(target) == 0) {
      supports.insert(target);
    }
  }
  ASSERT_FALSE(supports.empty()) << "the support holds nothing open: nothing to look for";
  const std::map<int, std::string> held = openDescriptors(*pid);
  for (const auto& [fd, target] : held) {
    // Its standard output is the pipe's write end, as it should be.
    if (fd > STDERR_FILENO) {
      EXPECT_EQ(supports.count(target), 0U) << "the child holds the support's " << target
                                            << " as descriptor " << fd << "; the child holds\n"
                                            << listed(held) << "the test's process\n"
                                            << listed(test);
    }
  }
}

}  // namespace
