// The real executable, end to end, on a private virtual display: what it prints, the
// window it opens, the picture in it, and how it ends without GLSL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "picture.h"
#include "virtual_display.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

const char* const supportLine = "Graficka kartica podrzava GLSL";
const fs::path buildDirectory = fs::path(LUMADEL_EXECUTABLE).parent_path();

class Lumadel : public testing::Test {
 protected:
  void SetUp() override {
    startVirtualDisplay();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    char pattern[] = "/tmp/lumadel-e2e-XXXXXX";
    directory_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
    fs::remove_all(directory_);
  }

  // Fills the working directory with the shipped shaders, or with the given texts.
  void shipShaders() const {
    for (const char* name : {"toon-vert.txt", "toon-frag.txt"}) {
      fs::copy_file(buildDirectory / name, directory_ / name);
    }
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }

  // Lines printed until `count` have come or the output stalls for `stallSeconds`.
  static std::vector<std::string> readLines(ChildProcess& lumadel, std::size_t count,
                                            double stallSeconds = 10) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      std::optional<std::string> line = lumadel.readLine(stallSeconds);
      if (!line) {
        break;
      }
      lines.push_back(*line);
    }
    return lines;
  }

  Display* display_ = nullptr;
  fs::path directory_;
};

TEST_F(Lumadel, ReportsGlslAndOpensItsWindowWithTheToonTeapot) {
  shipShaders();
  ChildProcess lumadel(LUMADEL_EXECUTABLE, directory_, {});
  EXPECT_EQ(lumadel.readLine(20), supportLine);

  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->x, 100);
  EXPECT_EQ(window->y, 100);
  EXPECT_EQ(window->width, 600);
  EXPECT_EQ(window->height, 600);

  const std::optional<Picture> picture = waitForDrawing(display_, *window, 20);
  ASSERT_TRUE(picture);
  const PictureStats stats = measure(*picture);
  EXPECT_TRUE(stats.cornersBlack);
  EXPECT_GE(stats.bands(0.02).size(), 3u);
  EXPECT_GE(stats.shareOfCommonest(6), 0.9);

  // Frames keep coming: the teapot turns.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_GT(differingPixels(*picture, captureWindow(display_, *window)), 1000);
  EXPECT_TRUE(lumadel.running());
  // Clean shaders give no log: nothing follows the first line.
  EXPECT_EQ(lumadel.readAll(0.5), "");
}

TEST_F(Lumadel, PrintsTheLogsVertexFragmentProgramAfterTheSupportLine) {
  write("toon-vert.txt", "#version 110\nvoid main() { gl_Position = vertexStageMistake; }\n");
  write("toon-frag.txt", "#version 110\nvoid main() { gl_FragColor = fragmentStageMistake; }\n");
  ChildProcess lumadel(LUMADEL_EXECUTABLE, directory_, {});
  // Everything is printed at start-up; the logs may span several lines each.
  const std::vector<std::string> lines = readLines(lumadel, 100, 3);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], supportLine);
  auto firstLineWith = [&](const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  const int vertex = firstLineWith("vertexStageMistake");
  const int fragment = firstLineWith("fragmentStageMistake");
  const int program = firstLineWith("link");
  EXPECT_GT(vertex, 0);
  EXPECT_GT(fragment, vertex);
  EXPECT_GT(program, fragment);
  // The failed program leaves the teapot unlit, and the program running.
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, 20);
  ASSERT_TRUE(picture);
  EXPECT_EQ(measure(*picture).histogram.size(), 1u);
  EXPECT_TRUE(lumadel.running());
}

TEST_F(Lumadel, WithoutShaderFilesSaysSoAndDrawsTheUnlitTeapot) {
  ChildProcess lumadel(LUMADEL_EXECUTABLE, directory_, {});
  const std::vector<std::string> lines = readLines(lumadel, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{supportLine,
                                             "Ne mogu ucitati datoteku toon-vert.txt",
                                             "Ne mogu ucitati datoteku toon-frag.txt"}));
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, 20);
  ASSERT_TRUE(picture);
  const PictureStats stats = measure(*picture);
  ASSERT_EQ(stats.histogram.size(), 1u);
  EXPECT_EQ(stats.histogram.begin()->first, (Rgb{255, 255, 255}));
  EXPECT_TRUE(lumadel.running());
}

// --- without GLSL -------------------------------------------------------------------------

class WithoutGlsl : public Lumadel, public testing::WithParamInterface<const char*> {};

TEST_P(WithoutGlsl, SaysSoAndEndsWithStatusOneWithoutOpeningAShaderFile) {
  // Opening a FIFO for reading blocks until a writer comes: a program that tried to read
  // a shader here would hang instead of ending.
  for (const char* name : {"toon-vert.txt", "toon-frag.txt"}) {
    ASSERT_EQ(mkfifo((directory_ / name).c_str(), 0600), 0);
  }
  ChildProcess lumadel(LUMADEL_EXECUTABLE, directory_,
                       {{"MESA_EXTENSION_OVERRIDE", GetParam()}});
  EXPECT_EQ(lumadel.waitForExit(30), 1);
  EXPECT_EQ(lumadel.readAll(5), "Nema podrske za GLSL\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutGlsl,
                         testing::Values("-GL_ARB_fragment_shader", "-GL_ARB_vertex_shader"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 4);
                         });

}  // namespace
