// The scripts' install step (install_missing in scripts/lib/packages.sh) while another apt or
// dpkg holds one of the package system's locks: it says that it waits and for whom, shows
// none of apt's errors about the lock, waits, and goes on once the lock is free. apt runs on a
// package system of its own here (APT_CONFIG), with no sources and nothing installed, so the
// package asked for is never found: that error shows that apt got past the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "child_process.h"
#include "cleanup.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

struct LockCase {
  const char* name;
  const char* lock;     // under the private package system's folder
  const char* waiting;  // what the output says while it waits
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase lockCases[] = {
    // apt-get update, which does not wait of itself.
    {"PackageLists", "lists/lock", "Waiting for the package lists' lock"},
    // apt-get install, which waits with DPkg::Lock::Timeout.
    {"Dpkg", "dpkg/lock-frontend", "Waiting for cache lock"},
};

class WhileAnotherAptHoldsALock : public testing::TestWithParam<LockCase> {};

TEST_P(WhileAnotherAptHoldsALock, InstallingWaitsForItAndSaysSo) {
  if (getuid() != 0) {
    GTEST_SKIP() << "the scripts install as root; as another user they ask sudo";
  }
  const fs::path root = temporaryDirectory("lumadel-apt");
  for (const char* folder : {"lists/partial", "dpkg", "cache/archives/partial", "parts"}) {
    fs::create_directories(root / folder);
  }
  std::ofstream(root / "dpkg" / "status").flush();
  std::ofstream(root / "sources.list").flush();
  std::ofstream(root / "apt.conf")
      << "Dir::State::Lists \"" << (root / "lists").string() << "/\";\nDir::State::status \""
      << (root / "dpkg" / "status").string() << "\";\nDir::Cache \"" << (root / "cache").string()
      << "/\";\nDir::Etc::SourceList \"" << (root / "sources.list").string()
      << "\";\nDir::Etc::SourceParts \"" << (root / "parts").string() << "/\";\n";

  // The lock, held as apt and dpkg hold theirs: an fcntl write lock.
  const fs::path lockPath = root / GetParam().lock;
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(lock, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);

  const std::string script = std::string(LUMADEL_SOURCE_DIR) + "/scripts/lib/packages.sh";
  ChildProcess install(
      {"/bin/bash", "-c", "source '" + script + "' && install_missing lumadel-no-such-package"},
      root.string(), {{"APT_CONFIG", (root / "apt.conf").string()}}, ChildProcess::Stderr::Merge);
  std::string seen;
  for (std::optional<std::string> line; (line = install.readLine(hangSeconds));) {
    seen += *line + "\n";
    if (line->find(GetParam().waiting) != std::string::npos) {
      break;
    }
  }
  ASSERT_NE(seen.find(GetParam().waiting), std::string::npos) << seen;
  EXPECT_TRUE(install.running()) << "ended instead of waiting:\n" << seen;
  // The waiting line names the holder: this test process.
  const std::string waitingLine = seen.substr(seen.find(GetParam().waiting));
  EXPECT_NE(waitingLine.find("held by process " + std::to_string(getpid()) + " ("),
            std::string::npos)
      << seen;

  whole.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);
  close(lock);
  EXPECT_TRUE(install.waitForExit(hangSeconds)) << seen;
  const std::string after = install.readAvailable();
  EXPECT_NE(after.find("Unable to locate package lumadel-no-such-package"), std::string::npos)
      << seen << after;
  // Waiting reads as waiting: none of apt's errors about the lock, before or after.
  for (const char* error : {"E: Could not get lock", "E: Unable to lock"}) {
    EXPECT_EQ((seen + after).find(error), std::string::npos) << error << " in:\n" << seen << after;
  }
  removeNow(root);
}

INSTANTIATE_TEST_SUITE_P(Locks, WhileAnotherAptHoldsALock, testing::ValuesIn(lockCases),
                         [](const testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
