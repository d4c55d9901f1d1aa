// The real executable under apitrace: the GL calls of its start-up and of its first frames,
// call by call, and the window configuration it asks GLX for; and on zink, the frames that
// a replay of its calls draws there.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apitrace_dump.h"
#include "child_process.h"
#include "cleanup.h"
#include "command_output.h"
#include "drawn_run.h"
#include "gl_window.h"
#include "picture.h"
#include "platform.h"
#include "shader_folder.h"
#include "virtual_display.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

// The calls that the program makes itself; GLEW's queries, GLU's matrices, freeglut's
// vertex arrays and apitrace's own notes are left out.
const std::set<std::string> programCalls = {"glEnable",
                                            "glDisable",
                                            "glClearColor",
                                            "glCreateShaderObjectARB",
                                            "glShaderSourceARB",
                                            "glCompileShaderARB",
                                            "glCreateProgramObjectARB",
                                            "glAttachObjectARB",
                                            "glLinkProgramARB",
                                            "glUseProgramObjectARB",
                                            "glGetObjectParameterivARB",
                                            "glMatrixMode",
                                            "glLoadIdentity",
                                            "glViewport",
                                            "glClear",
                                            "glLightfv",
                                            "glRotatef",
                                            "glDrawElements",
                                            "glXSwapBuffers"};

struct Trace {
  std::string chooseConfig;        // the glXChooseFBConfig call, whole
  std::vector<std::string> calls;  // the program's calls, without call numbers
  std::vector<long> swaps;         // the call numbers of its buffer swaps
};

// The trace's calls up to number 40000, a few frames past the start-up.
Trace readTrace(const fs::path& file) {
  Trace trace;
  for (const TracedCall& call : tracedCalls(file, 40000)) {
    if (call.fake) {
      continue;
    }
    if (call.name == "glXChooseFBConfig") {
      trace.chooseConfig = call.text;
    }
    if (call.name == "glXSwapBuffers") {
      trace.swaps.push_back(call.number);
    }
    if (programCalls.count(call.name) == 0) {
      continue;
    }
    // Display pointers and shader texts vary; the rest of each call is exact.
    if (call.name == "glXSwapBuffers") {
      trace.calls.push_back(call.name);
    } else if (call.name == "glShaderSourceARB") {
      trace.calls.push_back(call.text.substr(0, call.text.find(", string")));
    } else {
      trace.calls.push_back(call.text);
    }
  }
  return trace;
}

// A fresh folder holding the shaders that the build ships, for the program to run in.
fs::path folderWithBuildsShaders(const char* prefix) {
  return folderWithShaders(prefix, shippedShaders(fs::path(LUMADEL_EXECUTABLE).parent_path()));
}

// The program, started under apitrace, which records its calls to `file`.
std::vector<std::string> traced(const fs::path& file) {
  return {"/usr/bin/apitrace", "trace", "--output=" + file.string(), LUMADEL_EXECUTABLE};
}

class Traced : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connectToOwnDisplay(display_));
    directory_ = folderWithBuildsShaders("lumadel-trace");
    // A few frames, then closed as a user closes it, so apitrace writes the whole trace.
    const fs::path file = directory_ / "lumadel.trace";
    ASSERT_NO_FATAL_FAILURE(
        runUntilDrawnAndClose(display_, traced(file), directory_, {}, ChildProcess::Stderr::Merge));
    trace_ = readTrace(file);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
    removeNow(directory_);
  }

  Display* display_ = nullptr;
  fs::path directory_;
  Trace trace_;
};

TEST_F(Traced, AsksForADoubleBufferedRgbaWindowWithADepthBuffer) {
  const std::string& config = trace_.chooseConfig;
  ASSERT_FALSE(config.empty()) << "no glXChooseFBConfig in the trace";
  for (const char* colour : {"GLX_RED_SIZE, 1", "GLX_GREEN_SIZE, 1", "GLX_BLUE_SIZE, 1"}) {
    EXPECT_NE(config.find(colour), std::string::npos) << config;
  }
  EXPECT_NE(config.find("GLX_DOUBLEBUFFER, True"), std::string::npos) << config;
  const std::size_t depth = config.find("GLX_DEPTH_SIZE, ");
  ASSERT_NE(depth, std::string::npos) << "no depth buffer asked for: " << config;
  EXPECT_GE(std::stoi(config.substr(depth + 16)), 1) << config;
}

TEST_F(Traced, StartsUpAndDrawsItsFirstFramesCallByCall) {
  const std::vector<std::string> frame1 = {
      "glClear(mask = GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT)",
      "glLoadIdentity()",
      "glLightfv(light = GL_LIGHT0, pname = GL_POSITION, params = {1, 0, 1, 0})",
      "glRotatef(angle = 0, x = 1, y = 1, z = 1)",
      "glDrawElements(mode = GL_TRIANGLES, count = 9408, type = GL_UNSIGNED_SHORT, "
      "indices = blob(18816))",
      "glXSwapBuffers"};
  std::vector<std::string> expected = {
      "glEnable(cap = GL_DEPTH_TEST)", "glClearColor(red = 0, green = 0, blue = 0, alpha = 1)",
      "glCreateShaderObjectARB(shaderType = GL_VERTEX_SHADER) = 1",
      "glCreateShaderObjectARB(shaderType = GL_FRAGMENT_SHADER) = 2",
      "glShaderSourceARB(shaderObj = 1, count = 1", "glShaderSourceARB(shaderObj = 2, count = 1",
      "glCompileShaderARB(shaderObj = 1)", "glCompileShaderARB(shaderObj = 2)",
      "glGetObjectParameterivARB(obj = 1, pname = GL_INFO_LOG_LENGTH, params = &0)",
      "glGetObjectParameterivARB(obj = 2, pname = GL_INFO_LOG_LENGTH, params = &0)",
      "glCreateProgramObjectARB() = 3", "glAttachObjectARB(containerObj = 3, obj = 1)",
      "glAttachObjectARB(containerObj = 3, obj = 2)", "glLinkProgramARB(programObj = 3)",
      "glGetObjectParameterivARB(obj = 3, pname = GL_INFO_LOG_LENGTH, params = &0)",
      "glUseProgramObjectARB(programObj = 3)",
      // The first reshape, for the 600 x 600 window.
      "glMatrixMode(mode = GL_PROJECTION)", "glLoadIdentity()",
      "glViewport(x = 0, y = 0, width = 600, height = 600)", "glMatrixMode(mode = GL_MODELVIEW)"};
  expected.insert(expected.end(), frame1.begin(), frame1.end());
  std::vector<std::string> frame2 = frame1;
  frame2[3] = "glRotatef(angle = 0.1, x = 1, y = 1, z = 1)";
  expected.insert(expected.end(), frame2.begin(), frame2.end());

  ASSERT_GE(trace_.calls.size(), expected.size()) << "the trace ends early";
  const std::vector<std::string> start(trace_.calls.begin(),
                                       trace_.calls.begin() + static_cast<long>(expected.size()));
  EXPECT_EQ(start, expected);
}

// zink, OpenGL on Vulkan, here over lavapipe. Xvfb shows nothing of what zink draws into
// a window (glxgears' frames neither), so the picture is checked where zink draws it: the
// program's calls, recorded by apitrace, replayed on zink, read back at two of its swaps.
TEST(OnZink, PrintsTheSupportLineOpensItsWindowAndDrawsTheToonTeapotTurning) {
  startVirtualDisplay();
  // This environment gives zink: a context made here with it says so.
  setenv("GALLIUM_DRIVER", "zink", 1);
  openTestWindow();
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_EQ(renderer.rfind("zink", 0), 0u) << renderer;

  Display* display = nullptr;
  ASSERT_NO_FATAL_FAILURE(connectToOwnDisplay(display));
  const fs::path directory = folderWithBuildsShaders("lumadel-zink");
  const fs::path file = directory / "lumadel.trace";
  {
    ChildProcess lumadel(traced(file), directory.string(), {{"GALLIUM_DRIVER", "zink"}});
    EXPECT_EQ(lumadel.readLine(hangSeconds), "Graficka kartica podrzava GLSL");
    const std::optional<WindowInfo> window = waitForWindow(display, "Lumadel", hangSeconds);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 600);
    EXPECT_EQ(window->height, 600);
    // Frames until the recording so far holds the swaps that the replay reads back (apitrace
    // writes as it goes), then closed as a user closes it, so apitrace writes them all.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds);
    while (readTrace(file).swaps.size() < 12 && lumadel.running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(lumadel.running());
    requestClose(display, *window);
    EXPECT_EQ(lumadel.waitForExit(hangSeconds), 0);
    EXPECT_EQ(lumadel.readAvailable(), "") << "clean shaders give no log";
  }
  XCloseDisplay(display);

  // The first frame and one ten frames on, a degree later. A replay's snapshot at a swap
  // shows the frame before it (at the first swap, still black, on llvmpipe as on zink), so
  // they are read at the second swap and at the twelfth.
  const Trace trace = readTrace(file);
  ASSERT_GE(trace.swaps.size(), 12u) << "too few frames in the trace";
  const std::string replay = "GALLIUM_DRIVER=zink apitrace replay --snapshot-prefix=- --snapshot=" +
                             std::to_string(trace.swaps[1]) + "," +
                             std::to_string(trace.swaps[11]) + " " + file.string() + " 2>/dev/null";
  std::istringstream in(outputOf(replay));
  const std::vector<Picture> frames = readPpms(in);
  ASSERT_EQ(frames.size(), 2u) << replay;
  expectToonPicture(frames[0], "first frame on zink");
  expectToonPicture(frames[1], "eleventh frame on zink");
  EXPECT_GT(differingPixels(frames[0], frames[1]), 100) << "the teapot did not turn";
  removeNow(directory);
}

}  // namespace
