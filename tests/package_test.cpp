// The Debian package as a user meets it, in a fresh, minimal Debian system of the release
// it is for: apt installs it with every library the program needs, the program started as
// its desktop entry says draws the toon teapot, and a purge leaves none of its files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "picture.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window's picture, as xwdtopnm wrote it.
Picture readPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Picture> pictures = readPpms(in);
  return pictures.empty() ? Picture{} : pictures.front();
}

// The package is built for one release and one architecture: it is tested on a system of
// those, under qemu-user when the architecture is not the machine's.
TEST(InAFreshSystem, InstallsRunsFromItsMenuEntryAndPurgesCleanly) {
  const fs::path out = freshDirectory(fs::temp_directory_path(), "lumadel-package");
  const fs::path deb = LUMADEL_PACKAGE;
  const std::string arch = LUMADEL_PACKAGE_ARCH;
  const std::string command = std::string("bash ") + LUMADEL_SOURCE_DIR +
                              "/scripts/fresh-debian.sh " + LUMADEL_PACKAGE_RELEASE +
                              (arch.empty() ? "" : " --arch " + arch) + " --in " +
                              deb.string() + " --in " + LUMADEL_SOURCE_DIR +
                              "/tests/scripts/package_in_system.sh --out " + out.string() +
                              " -- bash /in/package_in_system.sh /in/" + deb.filename().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // apt brought every library the program links to.
  const std::string ldd = contentsOf(out / "ldd.txt");
  EXPECT_NE(ldd.find("libglut.so"), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;

  // The entry starts the installed program in the folder of its shaders.
  EXPECT_EQ(contentsOf(out / "entry.txt"), "Exec=/usr/bin/lumadel\nPath=/usr/share/lumadel\n");
  const std::string lines = contentsOf(out / "lines.txt");
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "Graficka kartica podrzava GLSL\n") << lines;
  EXPECT_EQ(contentsOf(out / "status.txt"), "running\n");
  const Picture picture = readPpm(out / "picture.ppm");
  ASSERT_EQ(picture.width, 600);
  ASSERT_EQ(picture.height, 600);
  expectToonPicture(picture, "from the menu entry");

  // Nothing of the package is left, and dpkg has forgotten it.
  EXPECT_NE(contentsOf(out / "files.txt").find("/usr/bin/lumadel"), std::string::npos);
  EXPECT_EQ(contentsOf(out / "left.txt"), "");
  const std::string status = contentsOf(out / "dpkg-status.txt");
  EXPECT_TRUE(status.empty() || status.rfind("un", 0) == 0 ||
              status.find("no packages") != std::string::npos)
      << status;
  fs::remove_all(out);
}

}  // namespace
