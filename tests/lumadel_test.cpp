// The real executable, end to end, on a private virtual display: what it prints, the
// window it opens and the picture in it, with good and bad shader files, and how it ends
// without GLSL, without its X server or when its window is closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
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

std::string shipped(const char* name) {
  std::ifstream in(buildDirectory / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& directory, const char* name, const std::string& bytes) {
  std::ofstream(directory / name, std::ios::binary) << bytes;
}

void putShipped(const fs::path& directory, const char* name) {
  put(directory, name, shipped(name));
}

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

  // Puts the shipped shaders in the working directory.
  void shipShaders() const {
    putShipped(directory_, "toon-vert.txt");
    putShipped(directory_, "toon-frag.txt");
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
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {});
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

TEST_F(Lumadel, IgnoresArgumentsItDoesNotTake) {
  shipShaders();
  put(directory_, "other.txt", "not a shader");
  ChildProcess lumadel({LUMADEL_EXECUTABLE, "--width", "100", "other.txt", "-x"}, directory_, {});
  EXPECT_EQ(lumadel.readLine(20), supportLine);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->x, 100);
  EXPECT_EQ(window->y, 100);
  EXPECT_EQ(window->width, 600);
  EXPECT_EQ(window->height, 600);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, 20);
  ASSERT_TRUE(picture);
  EXPECT_GE(measure(*picture).bands(0.02).size(), 3u);
  EXPECT_EQ(lumadel.readAll(0.5), "");
}

TEST_F(Lumadel, PrintsTheLogsVertexFragmentProgramAfterTheSupportLine) {
  put(directory_, "toon-vert.txt",
      "#version 110\nvoid main() { gl_Position = vertexStageMistake; }\n");
  put(directory_, "toon-frag.txt",
      "#version 110\nvoid main() { gl_FragColor = fragmentStageMistake; }\n");
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {});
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
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {});
  const std::vector<std::string> lines = readLines(lumadel, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{supportLine, "Ne mogu ucitati datoteku toon-vert.txt",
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

TEST_F(Lumadel, InstalledProgramRunsFromItsShareFolder) {
  const fs::path prefix = directory_ / "prefix";
  const std::string install = std::string(CMAKE_COMMAND) + " --install " + LUMADEL_BUILD_DIR +
                              " --prefix " + prefix.string() + " > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const fs::path share = prefix / "share" / "lumadel";
  EXPECT_TRUE(fs::exists(share / "toon-vert.txt"));
  EXPECT_TRUE(fs::exists(share / "toon-frag.txt"));

  ChildProcess lumadel({(prefix / "bin" / "lumadel").string()}, share, {});
  EXPECT_EQ(lumadel.readLine(20), supportLine);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, 20);
  ASSERT_TRUE(picture);
  EXPECT_GE(measure(*picture).bands(0.02).size(), 3u);
  EXPECT_EQ(lumadel.readAll(0.5), "");
}

// --- shader files a user may leave in the working directory -----------------------------

enum class Look { Toon, Unlit, Flat };  // Flat: one colour, whichever the GL picks

struct BadInputCase {
  const char* name;
  void (*prepare)(const fs::path& directory);
  std::vector<std::string> lines;  // what follows the support line, before any log
  bool log;                        // whether a GL log follows
  Look look;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

const char* const missingVertex = "Ne mogu ucitati datoteku toon-vert.txt";
const char* const missingFragment = "Ne mogu ucitati datoteku toon-frag.txt";

// Bytes from a fixed seed, so every run sees the same "random" file.
std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::string withCrLf(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') {
      result += '\r';
    }
    result += c;
  }
  return result;
}

const BadInputCase badInputCases[] = {
    {"NoFiles", [](const fs::path&) {}, {missingVertex, missingFragment}, false, Look::Unlit},
    {"EmptyFiles",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", "");
       put(d, "toon-frag.txt", "");
     },
     {missingVertex, missingFragment},
     false,
     Look::Unlit},
    {"OnlyTheFragmentShader",
     [](const fs::path& d) { putShipped(d, "toon-frag.txt"); },
     {missingVertex},
     false,
     Look::Flat},
    {"OnlyTheVertexShader",
     [](const fs::path& d) { putShipped(d, "toon-vert.txt"); },
     {missingFragment},
     false,
     Look::Flat},
    {"VertexShaderFailsToCompile",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", "#version 110\nvoid main() { gl_Position = 1.0 +; }\n");
       putShipped(d, "toon-frag.txt");
     },
     {},
     true,
     Look::Unlit},
    {"FragmentShaderFailsToCompile",
     [](const fs::path& d) {
       putShipped(d, "toon-vert.txt");
       put(d, "toon-frag.txt", "#version 110\nvoid main() { gl_FragColor = undeclared; }\n");
     },
     {},
     true,
     Look::Unlit},
    {"PairFailsToLink",
     [](const fs::path& d) {
       // Both compile; the vertex stage has no main.
       put(d, "toon-vert.txt", "#version 110\nvarying float lightIntensity;\n");
       putShipped(d, "toon-frag.txt");
     },
     {},
     true,
     Look::Unlit},
    {"RandomBinary",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", noise(4096, 1));
       put(d, "toon-frag.txt", noise(4096, 2));
     },
     {},
     true,
     Look::Unlit},
    {"NulInTheMiddle",
     [](const fs::path& d) {
       // The GL takes the text up to its first NUL: the valid shader before it.
       put(d, "toon-vert.txt", shipped("toon-vert.txt") + std::string(1, '\0') + noise(512, 3));
       putShipped(d, "toon-frag.txt");
     },
     {},
     false,
     Look::Toon},
    {"SixteenMebibytesOfComments",
     [](const fs::path& d) {
       putShipped(d, "toon-vert.txt");
       std::string text = shipped("toon-frag.txt");
       const std::string comment = "// a comment line that pads the shader out\n";
       while (text.size() < (16u << 20)) {
         text += comment;
       }
       put(d, "toon-frag.txt", text);
     },
     {},
     false,
     Look::Toon},
    {"CrLfLineEnds",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", withCrLf(shipped("toon-vert.txt")));
       put(d, "toon-frag.txt", withCrLf(shipped("toon-frag.txt")));
     },
     {},
     false,
     Look::Toon},
    {"Utf8ByteOrderMark",
     [](const fs::path& d) {
       // Taken as it is: the GL rejects the mark and says so.
       put(d, "toon-vert.txt", "\xEF\xBB\xBF" + shipped("toon-vert.txt"));
       putShipped(d, "toon-frag.txt");
     },
     {},
     true,
     Look::Unlit},
    {"FilesSwapped",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", shipped("toon-frag.txt"));
       put(d, "toon-frag.txt", shipped("toon-vert.txt"));
     },
     {},
     true,
     Look::Unlit},
    {"Directories",
     [](const fs::path& d) {
       fs::create_directory(d / "toon-vert.txt");
       fs::create_directory(d / "toon-frag.txt");
     },
     {missingVertex, missingFragment},
     false,
     Look::Unlit},
    {"DanglingSymlinks",
     [](const fs::path& d) {
       fs::create_symlink(d / "gone-vert.txt", d / "toon-vert.txt");
       fs::create_symlink(d / "gone-frag.txt", d / "toon-frag.txt");
     },
     {missingVertex, missingFragment},
     false,
     Look::Unlit},
    {"DeviceFiles",
     [](const fs::path& d) {
       fs::create_symlink("/dev/null", d / "toon-vert.txt");
       fs::create_symlink("/dev/zero", d / "toon-frag.txt");
     },
     {missingVertex, missingFragment},
     false,
     Look::Unlit},
};

class BadInput : public Lumadel, public testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, KeepsRunningAndDrawsWhatTheFilesAllow) {
  const BadInputCase& c = GetParam();
  c.prepare(directory_);
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {});

  std::vector<std::string> expected{supportLine};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(readLines(lumadel, expected.size()), expected);

  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 30);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, 30);
  ASSERT_TRUE(picture);
  // Start-up is over once the window shows a frame, so every log is out by now.
  const std::string log = lumadel.readAll(0.5);
  if (c.log) {
    EXPECT_NE(log.find("error"), std::string::npos) << log;
  } else {
    EXPECT_EQ(log, "");
  }

  const PictureStats stats = measure(*picture);
  EXPECT_TRUE(stats.cornersBlack);
  EXPECT_GT(stats.coverage, 10000);
  switch (c.look) {
    case Look::Toon:
      EXPECT_GE(stats.bands(0.02).size(), 3u);
      EXPECT_GE(stats.shareOfCommonest(6), 0.9);
      break;
    case Look::Unlit:
      ASSERT_EQ(stats.histogram.size(), 1u);
      EXPECT_EQ(stats.histogram.begin()->first, (Rgb{255, 255, 255}));
      break;
    case Look::Flat:
      EXPECT_EQ(stats.histogram.size(), 1u);
      break;
  }
  EXPECT_TRUE(lumadel.running());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(badInputCases),
                         [](const testing::TestParamInfo<BadInputCase>& info) {
                           return info.param.name;
                         });

// --- the world around it failing ------------------------------------------------------------

TEST_F(Lumadel, WithoutADisplayEndsAtOnceWithFreeglutsMessage) {
  shipShaders();
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {{"DISPLAY", std::nullopt}},
                       ChildProcess::Stderr::Merge);
  const std::optional<int> status = lumadel.waitForExit(10);
  ASSERT_TRUE(status) << "still running without a display";
  EXPECT_NE(*status, 0);
  EXPECT_NE(lumadel.readAll(5).find("failed to open display"), std::string::npos);
}

TEST_F(Lumadel, EndsWhenTheXServerGoesAway) {
  shipShaders();
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {}, ChildProcess::Stderr::Merge);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForDrawing(display_, *window, 20));
  XCloseDisplay(display_);
  display_ = nullptr;
  stopVirtualDisplay();
  EXPECT_TRUE(lumadel.waitForExit(5)) << "still running without its X server";
}

TEST_F(Lumadel, EndsWithStatusZeroWhenTheWindowIsClosed) {
  shipShaders();
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {});
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", 20);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForDrawing(display_, *window, 20));

  requestClose(display_, *window);
  EXPECT_EQ(lumadel.waitForExit(10), 0);
}

// --- without GLSL -------------------------------------------------------------------------

class WithoutGlsl : public Lumadel, public testing::WithParamInterface<const char*> {};

TEST_P(WithoutGlsl, SaysSoAndEndsWithStatusOneWithoutOpeningAShaderFile) {
  // Opening a FIFO for reading blocks until a writer comes: a program that tried to read
  // a shader here would hang instead of ending.
  for (const char* name : {"toon-vert.txt", "toon-frag.txt"}) {
    ASSERT_EQ(mkfifo((directory_ / name).c_str(), 0600), 0);
  }
  ChildProcess lumadel({LUMADEL_EXECUTABLE}, directory_, {{"MESA_EXTENSION_OVERRIDE", GetParam()}});
  EXPECT_EQ(lumadel.waitForExit(30), 1);
  EXPECT_EQ(lumadel.readAll(5), "Nema podrske za GLSL\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutGlsl,
                         testing::Values("-GL_ARB_fragment_shader", "-GL_ARB_vertex_shader"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 4);
                         });

}  // namespace
