// The checks of a start from the menu entry, on what menu_session.py saw: its events, the
// terminal's lines and the window's picture.
#include "menu_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "picture.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// The window's picture, as xwdtopnm wrote it.
Picture readPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Picture> pictures = readPpms(in);
  return pictures.empty() ? Picture{} : pictures.front();
}

}  // namespace

void expectClosingMenuSession(const fs::path& closing, const std::string& server) {
  // (The terminal ends its lines in CR LF.)
  EXPECT_EQ(contentsOf(closing / "events.txt"),
            "gio launch ended with status 0\n"
            "terminal opened\n"
            "terminal titled Lumadel (terminal)\n"
            "program window opened\n"
            "program window drawn\n"
            "close requested\n"
            "terminal closed\n")
      << server;
  const std::string shown = contentsOf(closing / "terminal.txt");
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1), "Graficka kartica podrzava GLSL\r\n") << shown;
  EXPECT_EQ(shown.find("Enter"), std::string::npos) << shown;
  const Picture picture = readPpm(closing / "picture.ppm");
  EXPECT_EQ(picture.width, 600);
  EXPECT_EQ(picture.height, 600);
  if (picture.width == 600 && picture.height == 600) {
    expectToonPicture(picture, "from the menu entry");
  }
}
