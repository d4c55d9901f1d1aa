// The Debian package as a user meets it, in a fresh, minimal Debian system of the release
// it is for: apt installs it with every library the program needs; started from its menu
// entry by a real launcher, in a terminal, the program draws the toon teapot, and the
// terminal closes with its window; on a driver without GLSL the terminal stays, showing
// why, until Enter; AppStream, which software centres search, finds it; and a purge leaves
// none of its files. And from its source, in another fresh system with only build-essential and
// its Build-Depends, Debian's own tools build it, its lintian gives no tag, and its
// autopkgtest tests pass on the package under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cleanup.h"
#include "command_output.h"
#include "menu_checks.h"
#include "picture.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// The issues appstreamcli validate may report, each a choice the project made: the quoted
// regular expressions of tests/appstream_accepted.cmake.
std::vector<std::regex> appstreamAccepted() {
  std::istringstream list(
      contentsOf(fs::path(LUMADEL_SOURCE_DIR) / "tests" / "appstream_accepted.cmake"));
  std::vector<std::regex> patterns;
  for (std::string line; std::getline(list, line);) {
    const std::size_t open = line.find('"'), close = line.rfind('"');
    if (line.find_first_not_of(' ') == open && close > open) {
      patterns.emplace_back(line.substr(open + 1, close - open - 1));
    }
  }
  return patterns;
}

// The menu and the desktop show the icon on their own backgrounds: every size the package
// installs, read out of the package, is transparent outside the teapot, with no dark edge.
TEST(Contents, EveryIconSizeIsClearAroundTheTeapot) {
  const std::string deb = LUMADEL_PACKAGE;
  const std::string listing = outputOf("dpkg-deb --fsys-tarfile '" + deb + "' | tar -t");
  int sizes = 0;
  for (const char* size : {"16x16", "48x48", "256x256"}) {
    const std::string icon = std::string("./usr/share/icons/hicolor/") + size + "/apps/lumadel.png";
    ASSERT_NE(listing.find(icon + "\n"), std::string::npos) << icon << " is not in " << deb;
    expectIconClearAroundTheTeapot(
        readRgbaPam(outputOf("dpkg-deb --fsys-tarfile '" + deb + "' | tar -xO " + icon +
                             " | pngtopam -alphapam")),
        icon);
    ++sizes;
  }
  // No other size is installed that this test would not look at.
  std::size_t at = 0;
  int listed = 0;
  while ((at = listing.find("/apps/lumadel.png\n", at + 1)) != std::string::npos) ++listed;
  EXPECT_EQ(listed, sizes) << listing;
}

// The package is built for one release and one architecture: it is tested on a system of
// those, under qemu-user when the architecture is not the machine's.
TEST(InAFreshSystem, InstallsRunsFromItsMenuEntryAndPurgesCleanly) {
  // The folder of what the system left, removed however the test ends.
  const fs::path out = temporaryDirectory("lumadel-package");
  const fs::path deb = LUMADEL_PACKAGE;
  const std::string arch = LUMADEL_PACKAGE_ARCH;
  const std::string command =
      std::string("bash ") + LUMADEL_SOURCE_DIR + "/scripts/support/fresh-debian.sh " +
      LUMADEL_PACKAGE_RELEASE + (arch.empty() ? "" : " --arch " + arch) + " --in " + deb.string() +
      " --in " + LUMADEL_SOURCE_DIR + "/tests/package/package_in_system.sh --in " +
      LUMADEL_SOURCE_DIR + "/tests/package/menu_session.py --in " + LUMADEL_SOURCE_DIR +
      "/scripts/lib/virtual-display.sh --out " + out.string() +
      " -- bash /in/package_in_system.sh /in/" + deb.filename().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // apt brought every library the program links to.
  const std::string ldd = contentsOf(out / "ldd.txt");
  EXPECT_NE(ldd.find("libglut.so"), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;

  // The release's own lintian gives no tag at all, pedantic and info ones included.
  EXPECT_EQ(contentsOf(out / "lintian.txt"), "status 0\n");

  // The entry starts the installed program, through the script that keeps a failure on
  // screen, in the folder of its shaders.
  EXPECT_EQ(contentsOf(out / "entry.txt"),
            "Exec=/usr/libexec/lumadel/from-menu\nPath=/usr/share/lumadel\n");

  // The release's own appstreamcli takes the metainfo, saying nothing but what the project
  // chose (tests/appstream_accepted.cmake), and a search finds the program by its name and
  // summary.
  const std::string files = contentsOf(out / "files.txt");
  EXPECT_NE(files.find("/usr/share/metainfo/invalid.lumadel.lumadel.metainfo.xml\n"),
            std::string::npos)
      << files;
  const std::vector<std::regex> accepted = appstreamAccepted();
  EXPECT_FALSE(accepted.empty());
  std::istringstream validation(contentsOf(out / "appstream-validate.txt"));
  std::string validationStatus;
  bool issues = false;
  for (std::string line; std::getline(validation, line);) {
    // AppStream 1.0 indents the issues under the file's name.
    line.erase(0, line.find_first_not_of(' '));
    if (std::regex_search(line, std::regex("^[EWIP]: "))) {
      issues = true;
      EXPECT_TRUE(std::any_of(accepted.begin(), accepted.end(), [&](const std::regex& r) {
        return std::regex_search(line, r);
      })) << line;
    }
    if (line.rfind("status ", 0) == 0) {
      validationStatus = line;
    }
  }
  // 3: issues found, all of them accepted above (or a file missing, which names none).
  EXPECT_TRUE(validationStatus == "status 0" || (validationStatus == "status 3" && issues))
      << contentsOf(out / "appstream-validate.txt");
  const std::string search = contentsOf(out / "appstream-search.txt");
  for (const char* field :
       {"Identifier: invalid.lumadel.lumadel [desktop-application]\n", "Name: Lumadel\n",
        "Summary: Teapot turning under a GLSL toon shader\n"}) {
    EXPECT_NE(search.find(field), std::string::npos) << field << "in:\n" << search;
  }

  // Started from the menu, it runs in a terminal and draws; the terminal closes with its
  // window.
  expectClosingMenuSession(out / "menu-closing", contentsOf(out / "server.txt"));

  // Without GLSL it fails at once: the terminal stays open with its line and how to close
  // it, and Enter closes it.
  const fs::path failing = out / "menu-failing";
  EXPECT_EQ(contentsOf(failing / "events.txt"),
            "gio launch ended with status 0\n"
            "terminal opened\n"
            "terminal titled Lumadel (terminal)\n"
            "terminal open, showing the prompt\n"
            "Enter pressed\n"
            "terminal closed\n")
      << contentsOf(out / "server.txt");
  EXPECT_EQ(contentsOf(failing / "terminal.txt"),
            "Nema podrske za GLSL\r\n"
            "Lumadel ended with status 1. Press Enter to close this window.\r\n");

  // Nothing of the package is left, and dpkg has forgotten it.
  EXPECT_NE(contentsOf(out / "files.txt").find("/usr/bin/lumadel"), std::string::npos);
  EXPECT_EQ(contentsOf(out / "left.txt"), "");
  const std::string status = contentsOf(out / "dpkg-status.txt");
  EXPECT_TRUE(status.empty() || status.rfind("un", 0) == 0 ||
              status.find("no packages") != std::string::npos)
      << status;
  removeNow(out);
}

// debian/control's Standards-Version: the Policy that the package follows.
std::string standardsVersion() {
  std::istringstream control(contentsOf(fs::path(LUMADEL_SOURCE_DIR) / "debian" / "control"));
  for (std::string line; std::getline(control, line);) {
    if (line.rfind("Standards-Version: ", 0) == 0) {
      return line.substr(19);
    }
  }
  return {};
}

// debian/tests/control's tests, one for each Test-Command.
int autopkgtestTests() {
  std::istringstream control(
      contentsOf(fs::path(LUMADEL_SOURCE_DIR) / "debian" / "tests" / "control"));
  int tests = 0;
  for (std::string line; std::getline(control, line);) {
    tests += line.rfind("Test-Command:", 0) == 0 ? 1 : 0;
  }
  return tests;
}

// A packager's build, as sbuild or pbuilder makes it, proves Build-Depends whole: the
// system holds nothing else. Native only: under qemu-user it would take many times longer,
// and the package of a foreign architecture is made by dpkg-buildpackage -a on this one.
TEST(FromItsSource, BuildsInAFreshSystemPassesLintianAndItsAutopkgtest) {
  const std::string arch = LUMADEL_PACKAGE_ARCH;
  if (!arch.empty() && arch + "\n" != outputOf("dpkg --print-architecture")) {
    GTEST_SKIP() << "built and tested on the machine's own architecture";
  }
  const fs::path out = temporaryDirectory("lumadel-source");
  const fs::path deb = LUMADEL_PACKAGE;
  const std::string command =
      std::string("bash ") + LUMADEL_SOURCE_DIR + "/scripts/support/fresh-debian.sh " +
      LUMADEL_PACKAGE_RELEASE + " --tree " + LUMADEL_SOURCE_DIR + " --in " + deb.string() +
      " --in " + LUMADEL_SOURCE_DIR + "/tests/package/build_in_system.sh --out " + out.string() +
      " -- bash /in/build_in_system.sh /in/" + deb.filename().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // dpkg-buildpackage built the source package, the package and its -dbgsym package.
  EXPECT_EQ(contentsOf(out / "status.txt"), "build 0\nautopkgtest 0\n")
      << contentsOf(out / "build.log") << contentsOf(out / "autopkgtest.log");
  const std::string built = contentsOf(out / "built.txt");
  // lumadel_VERSION_ARCH.deb: the source package is lumadel_VERSION, the other
  // lumadel-dbgsym_VERSION_ARCH.deb.
  const std::string name = deb.filename().string();
  const std::string source = name.substr(0, name.rfind('_'));
  for (const std::string& file : {source + ".dsc", source + ".tar.xz", name,
                                  "lumadel-dbgsym" + name.substr(name.find('_'))}) {
    EXPECT_NE(built.find(file + "\n"), std::string::npos) << file << " is not in:\n" << built;
  }

  // The release's own lintian gives no tag at all on the .changes, the source and every
  // binary package, but one where it cannot know better: Debian 12's lintian knows Policy
  // up to 4.6.2, and says so of a source that declares the Policy that it follows, Debian
  // 13's (debian/control's Standards-Version).
  const std::regex tag("^[EWIPXO]: ");
  const std::regex olderLintian("^W: lumadel source: newer-standards-version " +
                                std::regex_replace(standardsVersion(), std::regex("\\."), "\\.") +
                                " \\(current is 4\\.6\\.[0-9]+\\)$");
  std::istringstream lintian(contentsOf(out / "lintian.txt"));
  std::string lintianStatus;
  int tags = 0;
  for (std::string line; std::getline(lintian, line);) {
    if (std::regex_search(line, tag)) {
      ++tags;
      EXPECT_TRUE(std::regex_search(line, olderLintian)) << line;
    } else if (line.rfind("status ", 0) == 0) {
      lintianStatus = line;
    }
  }
  EXPECT_EQ(lintianStatus, tags == 0 ? "status 0" : "status 2") << contentsOf(out / "lintian.txt");

  // Each of debian/tests/control's tests passed, and no other ran.
  std::istringstream summary(contentsOf(out / "autopkgtest-summary.txt"));
  int passed = 0, ran = 0;
  for (std::string name, verdict; summary >> name >> verdict;) {
    ++ran;
    passed += verdict == "PASS" ? 1 : 0;
    summary.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  EXPECT_GT(autopkgtestTests(), 0);
  EXPECT_EQ(ran, autopkgtestTests()) << contentsOf(out / "autopkgtest.log");
  EXPECT_EQ(passed, ran) << contentsOf(out / "autopkgtest-summary.txt");
  removeNow(out);
}

}  // namespace
