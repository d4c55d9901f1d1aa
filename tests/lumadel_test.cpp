// The real executable, end to end, on a private virtual display: what it prints, the
// window it opens and the picture in it, with good and bad shader files, and how it ends
// without GLSL, without its X server or when its window is closed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "cleanup.h"
#include "command_output.h"
#include "drawn_run.h"
#include "picture.h"
#include "platform.h"
#include "virtual_display.h"
#ifdef LUMADEL_LAUNCHER
#include "wine_prefix.h"
#endif
#include "x_window.h"
// After GoogleTest's headers, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

const char* const supportLine = "Graficka kartica podrzava GLSL";
const fs::path buildDirectory = fs::path(LUMADEL_EXECUTABLE).parent_path();

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string shipped(const char* name) { return bytesOf(buildDirectory / name); }

// The folder that a source package the Windows build fetched unpacked to, by its name's start.
fs::path unpackedSource(const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(buildDirectory / "sources")) {
    if (entry.is_directory() && entry.path().filename().string().rfind(prefix, 0) == 0) {
      return entry.path();
    }
  }
  return {};
}

void put(const fs::path& directory, const char* name, const std::string& bytes) {
  std::ofstream(directory / name, std::ios::binary) << bytes;
}

void putShipped(const fs::path& directory, const char* name) {
  put(directory, name, shipped(name));
}

// The command that starts the program: natively, or the Windows executable through Wine.
std::vector<std::string> command(const fs::path& executable = LUMADEL_EXECUTABLE,
                                 const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> words;
#ifdef LUMADEL_LAUNCHER
  words.emplace_back(LUMADEL_LAUNCHER);
#endif
  words.push_back(executable.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The Mesa drivers and GL levels the program must hold on: llvmpipe, softpipe, and the
// oldest GL it is meant for, GL 2.0 with GLSL 1.10.
struct DriverCase {
  const char* name;
  ChildProcess::Environment environment;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

const DriverCase driverCases[] = {
    {"Llvmpipe", {}},
    {"Softpipe", {{"GALLIUM_DRIVER", "softpipe"}}},
    {"Gl20Glsl110", {{"MESA_GL_VERSION_OVERRIDE", "2.0"}, {"MESA_GLSL_VERSION_OVERRIDE", "110"}}},
};

std::string driverName(const testing::TestParamInfo<DriverCase>& info) { return info.param.name; }

class Lumadel : public testing::Test {
 protected:
  void SetUp() override {
#ifdef LUMADEL_LAUNCHER
    usePrivateWinePrefix(LUMADEL_LAUNCHER);
#endif
    ASSERT_NO_FATAL_FAILURE(connectToOwnDisplay(display_));
    directory_ = temporaryDirectory("lumadel-e2e");
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
    // None where the set-up failed before making it.
    if (!directory_.empty()) {
      removeNow(directory_);
    }
  }

  // Puts the shipped shaders in the working directory.
  void shipShaders() const {
    putShipped(directory_, "toon-vert.txt");
    putShipped(directory_, "toon-frag.txt");
  }

  // The next line printed, without its line end, which must be the platform's.
  static std::optional<std::string> readLine(ChildProcess& lumadel, double timeoutSeconds) {
    std::optional<std::string> line = lumadel.readLine(timeoutSeconds);
    if (line) {
      const bool crBeforeLf = !line->empty() && line->back() == '\r';
      EXPECT_EQ(crBeforeLf, targetIsWindows) << "line end of \"" << *line << "\"";
      if (crBeforeLf) {
        line->pop_back();
      }
    }
    return line;
  }

  // Lines printed until `count` have come, or the output stalls for `stallSeconds` (0: the
  // lines the pipe holds now) or ends.
  static std::vector<std::string> readLines(ChildProcess& lumadel, std::size_t count,
                                            double stallSeconds = hangSeconds) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      std::optional<std::string> line = readLine(lumadel, stallSeconds);
      if (!line) {
        break;
      }
      lines.push_back(*line);
    }
    return lines;
  }

  // Where the program asked for its window, (100, 100), 600 x 600, as the platform
  // places it; where the compositor places windows, anywhere wholly on the screen.
  void expectPlacement(const WindowInfo& window) const {
    if (positionHonoured()) {
      EXPECT_GE(window.x - 100, drawingAreaOffset.minX);
      EXPECT_LE(window.x - 100, drawingAreaOffset.maxX);
      EXPECT_GE(window.y - 100, drawingAreaOffset.minY);
      EXPECT_LE(window.y - 100, drawingAreaOffset.maxY);
    } else {
      EXPECT_GE(window.x, 0);
      EXPECT_GE(window.y, 0);
      EXPECT_LE(window.x + window.width, DisplayWidth(display_, DefaultScreen(display_)));
      EXPECT_LE(window.y + window.height, DisplayHeight(display_, DefaultScreen(display_)));
    }
    EXPECT_EQ(window.width, 600);
    EXPECT_EQ(window.height, 600);
  }

  // Waits for the window to show a picture that differs from `before` by more than
  // `pixels` pixels: the teapot has turned.
  bool waitForTurn(const WindowInfo& window, const Picture& before, long pixels,
                   double timeoutSeconds) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (differingPixels(before, captureWindow(display_, window)) > pixels) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  Display* display_ = nullptr;
  fs::path directory_;
};

class OnEachDriver : public Lumadel, public testing::WithParamInterface<DriverCase> {};

TEST_P(OnEachDriver, ReportsGlslAndOpensItsWindowWithTheToonTeapot) {
  shipShaders();
  ChildProcess lumadel(command(), directory_, GetParam().environment);
  // The line reaches the pipe while the program runs on.
  EXPECT_EQ(readLine(lumadel, hangSeconds), supportLine);
  EXPECT_TRUE(lumadel.running());

  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  expectPlacement(*window);

  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  expectToonPicture(*picture, "first picture");

  // Frames keep coming: the teapot turns, and stays a toon teapot.
  EXPECT_TRUE(waitForTurn(*window, *picture, 1000, hangSeconds));
  expectToonPicture(captureWindow(display_, *window), "later picture");
  EXPECT_TRUE(lumadel.running());
  // Clean shaders give no log: nothing follows the first line.
  EXPECT_EQ(lumadel.readAvailable(), "");
}

TEST_F(Lumadel, IgnoresArgumentsItDoesNotTake) {
  shipShaders();
  put(directory_, "other.txt", "not a shader");
  ChildProcess lumadel(command(LUMADEL_EXECUTABLE, {"--width", "100", "other.txt", "-x"}),
                       directory_, {});
  EXPECT_EQ(readLine(lumadel, hangSeconds), supportLine);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  expectPlacement(*window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  expectToonPicture(*picture, "with arguments");
  EXPECT_EQ(lumadel.readAvailable(), "");
}

TEST_F(Lumadel, PrintsTheLogsVertexFragmentProgramAfterTheSupportLine) {
  put(directory_, "toon-vert.txt",
      "#version 110\nvoid main() { gl_Position = vertexStageMistake; }\n");
  put(directory_, "toon-frag.txt",
      "#version 110\nvoid main() { gl_FragColor = fragmentStageMistake; }\n");
  ChildProcess lumadel(command(), directory_, {});
  // The failed program leaves the teapot unlit, and the program running.
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  EXPECT_EQ(measure(*picture).histogram.size(), 1u);
  EXPECT_TRUE(lumadel.running());
  // Everything is printed at start-up, which a drawn frame ends; the logs may span several
  // lines each.
  const std::vector<std::string> lines = readLines(lumadel, 100, 0);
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
}

TEST_F(Lumadel, WithoutShaderFilesSaysSoAndDrawsTheUnlitTeapot) {
  ChildProcess lumadel(command(), directory_, {});
  const std::vector<std::string> lines = readLines(lumadel, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{supportLine, "Ne mogu ucitati datoteku toon-vert.txt",
                                             "Ne mogu ucitati datoteku toon-frag.txt"}));
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  const PictureStats stats = measure(*picture);
  ASSERT_EQ(stats.histogram.size(), 1u);
  EXPECT_EQ(stats.histogram.begin()->first, (Rgb{255, 255, 255}));
  EXPECT_TRUE(lumadel.running());
}

// Installed on Linux, the program runs from share/lumadel/ under the prefix, as its desktop
// entry starts it; on Windows it runs from the folder that its zip unpacks to.
TEST_F(Lumadel, InstalledProgramRunsFromItsFolder) {
  fs::path executable, folder;
  if (targetIsWindows) {
    std::vector<fs::path> zips;
    for (const auto& entry : fs::directory_iterator(buildDirectory)) {
      if (entry.path().extension() == ".zip") {
        zips.push_back(entry.path());
      }
    }
    ASSERT_EQ(zips.size(), 1u) << "one zip in " << buildDirectory;
    const std::string unpack = "cd " + directory_.string() + " && " + CMAKE_COMMAND +
                               " -E tar xf " + zips[0].string() + " > /dev/null";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    folder = directory_ / zips[0].stem();
    executable = folder / "lumadel.exe";
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        files.insert(fs::relative(entry.path(), folder).generic_string());
      }
    }
    EXPECT_EQ(files, (std::set<std::string>{
                         "lumadel.exe", "toon-vert.txt", "toon-frag.txt", "README.txt",
                         "LICENSE.txt", "third-party-licenses/freeglut.txt",
                         "third-party-licenses/glew.txt", "third-party-licenses/mingw-w64.txt"}));
    // The licences are the texts their sources ship, not words of the build's own.
    const std::pair<const char*, fs::path> licences[] = {
        {"LICENSE.txt", fs::path(LUMADEL_DATA_DIR).parent_path() / "LICENSE"},
        {"third-party-licenses/freeglut.txt", unpackedSource("freeglut-") / "COPYING"},
        {"third-party-licenses/glew.txt", unpackedSource("glew-") / "LICENSE.txt"},
        {"third-party-licenses/mingw-w64.txt", "/usr/share/doc/mingw-w64-x86-64-dev/copyright"},
    };
    for (const auto& [inZip, source] : licences) {
      ASSERT_TRUE(fs::is_regular_file(source)) << source;
      EXPECT_EQ(bytesOf(folder / inZip), bytesOf(source)) << inZip;
    }
  } else {
    const fs::path prefix = directory_ / "prefix";
    const std::string install = std::string(CMAKE_COMMAND) + " --install " + LUMADEL_BUILD_DIR +
                                " --prefix " + prefix.string() + " > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    // Started as the desktop entry says: its Exec (the script that keeps a failure on
    // screen, which runs the installed program) in its Path, both under the prefix given at
    // install time.
    std::istringstream entry(
        bytesOf(prefix / "share" / "applications" / "invalid.lumadel.lumadel.desktop"));
    for (std::string line; std::getline(entry, line);) {
      if (line.rfind("Exec=", 0) == 0) {
        executable = line.substr(5);
      } else if (line.rfind("Path=", 0) == 0) {
        folder = line.substr(5);
      }
    }
    EXPECT_EQ(executable, prefix / "libexec" / "lumadel" / "from-menu");
    EXPECT_EQ(folder, prefix / "share" / "lumadel");
    for (const char* file : {"share/man/man1/lumadel.1.gz", "share/doc/lumadel/copyright",
                             "share/icons/hicolor/256x256/apps/lumadel.png"}) {
      EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
  }
  EXPECT_TRUE(fs::exists(folder / "toon-vert.txt"));
  EXPECT_TRUE(fs::exists(folder / "toon-frag.txt"));

  ChildProcess lumadel(command(executable), folder, {});
  EXPECT_EQ(readLine(lumadel, hangSeconds), supportLine);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  expectToonPicture(*picture, "installed");
  EXPECT_EQ(lumadel.readAvailable(), "");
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
const std::string byteOrderMark = "\xEF\xBB\xBF";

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
       // As Windows editors save them: the mark is left out, the rest compiles.
       put(d, "toon-vert.txt", byteOrderMark + shipped("toon-vert.txt"));
       put(d, "toon-frag.txt", byteOrderMark + withCrLf(shipped("toon-frag.txt")));
     },
     {},
     false,
     Look::Toon},
    {"OnlyAByteOrderMark",
     [](const fs::path& d) {
       put(d, "toon-vert.txt", byteOrderMark);
       put(d, "toon-frag.txt", byteOrderMark);
     },
     {missingVertex, missingFragment},
     false,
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
  ChildProcess lumadel(command(), directory_, {});

  std::vector<std::string> expected{supportLine};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(readLines(lumadel, expected.size()), expected);

  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  const std::optional<Picture> picture = waitForDrawing(display_, *window, hangSeconds);
  ASSERT_TRUE(picture);
  // Start-up is over once the window shows a frame, so every log is in the pipe by now.
  const std::string log = lumadel.readAvailable();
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
      expectToonPicture(*picture, c.name);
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

// freeglut's line on standard error when it ends the program, which names the program by
// the path it was started with.
std::string freeglutSays(const std::string& what) {
  return "freeglut (" + std::string(LUMADEL_EXECUTABLE) + "): " + what + "\n";
}

TEST_F(Lumadel, WithoutADisplayEndsWithStatusOneAndFreeglutsMessage) {
  if (targetIsWindows) {
    GTEST_SKIP() << "Windows has no display to be without: under Wine, a missing DISPLAY "
                    "is Wine's failure to start, not the program's";
  }
  shipShaders();
  // No DISPLAY at all, and one that names no server.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "failed to open display ''"},
      {":" + std::to_string(65000 + getpid() % 500), "failed to open display ':"},
  };
  for (const auto& [display, message] : cases) {
    ChildProcess lumadel(command(), directory_, {{"DISPLAY", display}},
                         ChildProcess::Stderr::Merge);
    EXPECT_EQ(lumadel.waitForExit(hangSeconds), 1) << display.value_or("no DISPLAY");
    const std::string output = lumadel.readAvailable();
    const std::string expected = freeglutSays(message + (display ? display->substr(1) + "'" : ""));
    EXPECT_EQ(output, expected);
  }
}

TEST_F(Lumadel, EndsWithStatusOneWhenTheXServerGoesAway) {
  if (targetIsWindows) {
    GTEST_SKIP() << "a Windows program has no X server to lose: under Wine, the X "
                    "connection is Wine's, and what follows its loss is Wine's doing";
  }
  shipShaders();
  ChildProcess lumadel(command(), directory_, {}, ChildProcess::Stderr::Merge);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForDrawing(display_, *window, hangSeconds));
  const std::string name = DisplayString(display_);
  XCloseDisplay(display_);
  display_ = nullptr;
  stopVirtualDisplay();
  EXPECT_EQ(lumadel.waitForExit(hangSeconds), 1) << "still running without its X server";
  // freeglut leaves a lost connection to Xlib, which says so and ends the program: as a
  // broken connection when writing to it failed, else as a fatal IO error with the reading's
  // errno (EAGAIN or ENODATA, as the server's end arrives). An XWayland whose compositor ends
  // takes the window away first: the program's next request on it fails, which Xlib reports
  // instead.
  const std::string output = lumadel.readAvailable();
  const bool broken =
      output.find("X connection to " + name + " broken (explicit kill or server shutdown).") !=
          std::string::npos ||
      std::regex_search(
          output,
          std::regex("XIO:  fatal IO error [0-9]+ \\([^)]*\\) on X server \"" + name + "\""));
  const bool failed = output.find("X Error of failed request:  ") != std::string::npos;
  EXPECT_TRUE(broken || (displayServer() == DisplayServer::Weston && failed)) << output;
}

TEST_F(Lumadel, EndsWithStatusOneWhenAnotherClientDestroysItsWindow) {
  if (targetIsWindows) {
    GTEST_SKIP() << "under Wine the X window is Wine's, and what follows its loss is Wine's "
                    "doing";
  }
  shipShaders();
  ChildProcess lumadel(command(), directory_, {}, ChildProcess::Stderr::Merge);
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForDrawing(display_, *window, hangSeconds));
  XDestroyWindow(display_, window->id);
  XSync(display_, False);
  EXPECT_EQ(lumadel.waitForExit(hangSeconds), 1) << "still running without its window";
  // The next request on the window fails (which one depends on the GL driver), and Xlib's
  // handler, which freeglut leaves in place, reports it and ends the program.
  const std::string output = lumadel.readAvailable();
  EXPECT_NE(output.find("X Error of failed request:  "), std::string::npos) << output;
}

TEST_F(Lumadel, EndsWithStatusZeroWhenTheWindowIsClosed) {
  shipShaders();
  runUntilDrawnAndClose(display_, command(), directory_);
}

// --- how the desktop tells its window from others ----------------------------------------

// The menu entry's StartupWMClass, from its template in the source tree.
std::string entrysWindowClass() {
  const fs::path packaging = fs::path(LUMADEL_DATA_DIR).parent_path() / "packaging";
  std::istringstream entry(bytesOf(packaging / "invalid.lumadel.lumadel.desktop.in"));
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind("StartupWMClass=", 0) == 0) {
      return line.substr(15);
    }
  }
  return {};
}

// One size of an icon: its pixels row by row, 0xAARRGGBB.
struct Icon {
  unsigned long width = 0, height = 0;
  std::vector<unsigned long> pixels;
};

// The sizes that the window's _NET_WM_ICON holds, by width, or nothing if it has none or
// it is not a well-formed list of sizes.
std::optional<std::map<unsigned long, Icon>> windowIcons(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24,
                         False, XA_CARDINAL, &type, &format, &count, &left, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // Xlib hands 32-bit values as longs, sign-extended.
  std::vector<unsigned long> values(reinterpret_cast<unsigned long*>(data),
                                    reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  for (unsigned long& value : values) {
    value &= 0xffffffffu;
  }
  if (type != XA_CARDINAL || format != 32 || left != 0) {
    return std::nullopt;
  }
  std::map<unsigned long, Icon> icons;
  for (std::size_t at = 0; at < values.size();) {
    Icon icon;
    icon.width = values[at];
    icon.height = at + 1 < values.size() ? values[at + 1] : 0;
    const std::size_t end = at + 2 + icon.width * icon.height;
    if (icon.width == 0 || icon.height == 0 || end > values.size() ||
        icons.count(icon.width) != 0) {
      return std::nullopt;
    }
    icon.pixels.assign(values.begin() + static_cast<long>(at) + 2,
                       values.begin() + static_cast<long>(end));
    icons[icon.width] = icon;
    at = end;
  }
  return icons;
}

// A PNG of the menu entry's icon as netpbm reads it, alpha included.
Icon iconPicture(const fs::path& png) {
  Icon icon;
  const std::string bytes = outputOf("pngtopam -alphapam '" + png.string() + "'");
  const std::size_t end = bytes.find("ENDHDR\n");
  if (end == std::string::npos) {
    return icon;
  }
  std::istringstream header(bytes.substr(0, end));
  for (std::string word; header >> word;) {
    if (word == "WIDTH") {
      header >> icon.width;
    } else if (word == "HEIGHT") {
      header >> icon.height;
    }
  }
  const std::size_t start = end + 7;
  if (bytes.size() != start + icon.width * icon.height * 4) {
    return Icon{};
  }
  for (std::size_t i = start; i < bytes.size(); i += 4) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    icon.pixels.push_back(static_cast<unsigned long>(byte(3)) << 24 |
                          static_cast<unsigned long>(byte(0)) << 16 |
                          static_cast<unsigned long>(byte(1)) << 8 | byte(2));
  }
  return icon;
}

// An icon size as the transparency check reads it: RGBA bytes, row by row.
RgbaPicture rgbaOf(const Icon& icon) {
  RgbaPicture picture;
  picture.width = static_cast<int>(icon.width);
  picture.height = static_cast<int>(icon.height);
  for (unsigned long argb : icon.pixels) {
    for (int shift : {16, 8, 0, 24}) {
      picture.rgba.push_back(static_cast<std::uint8_t>((argb >> shift) & 0xff));
    }
  }
  return picture;
}

// Each picture of the icon, every pixel of it: nothing shown apart from the teapot, no dark
// fringe. The package, the zip and the window take their icons from these.
TEST(IconPictures, ShowNothingOutsideTheTeapot) {
  for (int size : {16, 48, 256}) {
    const std::string name = "lumadel-" + std::to_string(size) + ".png";
    const Icon picture = iconPicture(fs::path(LUMADEL_DATA_DIR) / "icons" / name);
    ASSERT_EQ(picture.width, static_cast<unsigned long>(size)) << "pngtopam read no " << name;
    expectIconClearAroundTheTeapot(rgbaOf(picture), name);
  }
}

// The teapot's amber: opaque, red ahead of green, green well ahead of blue.
bool amber(unsigned long argb) {
  const unsigned long a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff,
                      b = argb & 0xff;
  return a == 0xff && r >= 0xa0 && g * 10 >= r * 4 && g * 10 <= r * 8 && b * 10 <= r * 4;
}

TEST_F(Lumadel, CarriesTheMenuEntrysWindowClassAndItsIcon) {
  if (targetIsWindows) {
    GTEST_SKIP() << "on Windows the taskbar takes the executable's icon, and the X window "
                    "under Wine is Wine's";
  }
  shipShaders();
  ChildProcess lumadel(command(), directory_, {});
  const std::optional<WindowInfo> window = waitForWindow(display_, "Lumadel", hangSeconds);
  ASSERT_TRUE(window);
  // The window's properties are set before its first frame.
  ASSERT_TRUE(waitForDrawing(display_, *window, hangSeconds));

  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display_, window->id, &hint), 0) << "no WM_CLASS";
  const std::string instance = hint.res_name, windowClass = hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(instance, "lumadel");
  EXPECT_FALSE(entrysWindowClass().empty()) << "the menu entry names no StartupWMClass";
  EXPECT_EQ(windowClass, entrysWindowClass());

  const std::optional<std::map<unsigned long, Icon>> icons = windowIcons(display_, window->id);
  ASSERT_TRUE(icons) << "no well-formed _NET_WM_ICON";
  std::vector<unsigned long> sizes;
  for (const auto& [size, icon] : *icons) {
    sizes.push_back(size);
    EXPECT_EQ(icon.height, size);
    // Transparent in the corner, the teapot's amber across the middle.
    EXPECT_EQ(icon.pixels.front() >> 24, 0u)
        << size << " px: corner " << std::hex << icon.pixels.front();
    std::size_t amberPixels = 0;
    for (unsigned long pixel : icon.pixels) {
      amberPixels += amber(pixel) ? 1 : 0;
    }
    EXPECT_GE(amberPixels * 10, icon.pixels.size()) << size << " px: too little amber";
    expectIconClearAroundTheTeapot(rgbaOf(icon), "_NET_WM_ICON " + std::to_string(size) + " px");
  }
  EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 48, 256}));
  // The sizes that the menu entry's icon has as pictures are those pictures, pixel for pixel.
  for (unsigned long size : {16ul, 48ul, 256ul}) {
    const Icon picture = iconPicture(fs::path(LUMADEL_DATA_DIR) / "icons" /
                                     ("lumadel-" + std::to_string(size) + ".png"));
    ASSERT_EQ(picture.width, size) << "pngtopam read no " << size << " px picture";
    if (icons->count(size) != 0) {
      EXPECT_TRUE(icons->at(size).pixels == picture.pixels) << size << " px";
    }
  }
  EXPECT_TRUE(lumadel.running());
}

// A display whose X server lacks GLX gives GLUT no GL window: freeglut says so and ends
// the program.
class OnADisplayWithoutGlx : public Lumadel {
 protected:
  void SetUp() override {
    if (targetIsWindows || displayServer() != DisplayServer::Xvfb) {
      GTEST_SKIP() << "only an Xvfb of the test's own can be started without GLX: "
                      "XWayland is Weston's, and Wine's GL is Wine's";
    }
    startVirtualDisplay({"-extension", "GLX"});
    Lumadel::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      Lumadel::TearDown();
    }
  }
};

TEST_F(OnADisplayWithoutGlx, EndsWithStatusOneAndFreeglutsMessage) {
  shipShaders();
  ChildProcess lumadel(command(), directory_, {}, ChildProcess::Stderr::Merge);
  EXPECT_EQ(lumadel.waitForExit(hangSeconds), 1);
  EXPECT_EQ(lumadel.readAvailable(),
            freeglutSays("OpenGL GLX extension not supported by display '" +
                         std::string(DisplayString(display_)) + "'"));
}

// --- without GLSL -------------------------------------------------------------------------

// Drivers that lack one of the two extensions, or list both but do not give the ARB
// shader-object entry points, which belong to neither.
class WithoutGlsl : public Lumadel,
                    public testing::WithParamInterface<std::tuple<DriverCase, const char*>> {};

TEST_P(WithoutGlsl, SaysSoAndEndsWithStatusOneWithoutOpeningAShaderFile) {
  // Opening a FIFO for reading blocks until a writer comes: a program that tried to read
  // a shader here would hang instead of ending.
  for (const char* name : {"toon-vert.txt", "toon-frag.txt"}) {
    ASSERT_EQ(mkfifo((directory_ / name).c_str(), 0600), 0);
  }
  ChildProcess::Environment environment = std::get<0>(GetParam()).environment;
  environment.emplace_back("MESA_EXTENSION_OVERRIDE", std::get<1>(GetParam()));
  ChildProcess lumadel(command(), directory_, environment);
  EXPECT_EQ(lumadel.waitForExit(hangSeconds), 1);
  // Mesa notes on the same standard output that it keeps GL_ARB_shader_objects working
  // inside while it drops the name from the list; that line is the driver's.
  std::string output = lumadel.readAvailable();
  const std::string mesaNote = "Warning: extension 'GL_ARB_shader_objects' cannot be disabled\n";
  if (output.rfind(mesaNote, 0) == 0) {
    output.erase(0, mesaNote.size());
  }
  EXPECT_EQ(output, printed("Nema podrske za GLSL\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutGlsl,
    testing::Combine(testing::ValuesIn(driverCases),
                     testing::Values("-GL_ARB_fragment_shader", "-GL_ARB_vertex_shader",
                                     "-GL_ARB_shader_objects")),
    [](const testing::TestParamInfo<std::tuple<DriverCase, const char*>>& info) {
      return std::string(std::get<0>(info.param).name) + "Without" +
             std::string(std::get<1>(info.param) + 4);
    });

INSTANTIATE_TEST_SUITE_P(Drivers, OnEachDriver, testing::ValuesIn(driverCases), driverName);

}  // namespace
