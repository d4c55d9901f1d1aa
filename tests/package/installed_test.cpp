// The installed package, where it is installed (autopkgtest runs these: debian/tests/control):
// the program started from its shaders' folder on a private virtual display prints that the
// driver offers GLSL, opens its window, draws the toon teapot in its bands and ends with
// status 0 when the window is closed; and the menu entry's command, started as a desktop
// starts it, runs it in a terminal that closes with its window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "child_process.h"
#include "cleanup.h"
#include "drawn_run.h"
#include "menu_checks.h"
#include "platform.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

const fs::path prefix = LUMADEL_INSTALLED_PREFIX;
const fs::path entry = prefix / "share" / "applications" / "invalid.lumadel.lumadel.desktop";

// The installed entry's value of KEY, or nothing.
std::string entryValue(const std::string& key) {
  std::istringstream lines(contentsOf(entry));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

class InstalledPackage : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(connectToOwnDisplay(display_)); }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  Display* display_ = nullptr;
};

TEST_F(InstalledPackage, RunsFromItsFolderAndEndsWhenItsWindowCloses) {
  ChildProcess lumadel({(prefix / "bin" / "lumadel").string()},
                       (prefix / "share" / "lumadel").string());
  EXPECT_EQ(lumadel.readLine(hangSeconds), "Graficka kartica podrzava GLSL");
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window) << "no window; printed:\n" << lumadel.readAvailable();
  EXPECT_EQ(window->width, 600);
  EXPECT_EQ(window->height, 600);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture) << "nothing drawn; printed:\n" << lumadel.readAvailable();
  expectToonPicture(*picture, "the installed program");
  requestClose(display_, *window);
  EXPECT_EQ(lumadel.waitForExit(hangSeconds), 0) << "printed:\n" << lumadel.readAvailable();
  EXPECT_EQ(lumadel.readAvailable(), "");
}

TEST_F(InstalledPackage, MenuEntryRunsItInATerminalClosingWithIt) {
  // The entry names the installed script that keeps a failure on screen, and the folder of
  // the shaders.
  EXPECT_EQ(entryValue("Exec"), (prefix / "libexec" / "lumadel" / "from-menu").string());
  EXPECT_EQ(entryValue("Path"), (prefix / "share" / "lumadel").string());
  const fs::path out = temporaryDirectory("lumadel-menu");
  const std::string command = std::string("python3 ") + LUMADEL_SOURCE_DIR +
                              "/tests/package/menu_session.py closing " + entry.string() + " " +
                              out.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  expectClosingMenuSession(out, "on " + std::string(DisplayString(display_)));
  removeNow(out);
}

}  // namespace
