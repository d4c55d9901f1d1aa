// The program's GL calls and shaders on the real GL drivers of GPUs that this machine does
// not have. Mesa's drm-shim, preloaded, stands in for the kernel driver: the driver's GL
// front end and its shader compiler run for real and make that GPU's machine code, and only
// the hand-over to the hardware does nothing, so no picture comes out.
// Recording: the real program under apitrace on llvmpipe, 30 frames, and again with a
// broken vertex shader. Each case of tests/gpu-drivers/cases.tsv (LUMADEL_GPU_CASE names
// it) then replays both recordings on a surfaceless EGL context of its driver and runs the
// program's own shader module there through lumadel-shader-check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform.h"
#include "virtual_display.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int recordedFrames = 30;
const fs::path traces = fs::path(LUMADEL_BUILD_DIR) / "gpu-drivers";
const fs::path programTrace = traces / "program.trace";
const fs::path brokenTrace = traces / "broken-vertex.trace";
const char* const eglretrace = "/usr/bin/eglretrace";

// A vertex shader that no GLSL compiler takes: the shipped one with a stray line after it.
std::string brokenVertexShader() {
  std::ifstream shipped(fs::path(LUMADEL_DATA_DIR) / "toon-vert.txt", std::ios::binary);
  std::ostringstream text;
  text << shipped.rdbuf() << "\nthis is no declaration\n";
  return text.str();
}

// A fresh folder holding the shipped shaders, the vertex one broken if asked, for the
// program or the shader check to run in.
fs::path folderWithShaders(const char* prefix, bool brokenVertex) {
  const fs::path directory = freshDirectory(fs::temp_directory_path(), prefix);
  for (const char* name : {"toon-vert.txt", "toon-frag.txt"}) {
    fs::copy_file(fs::path(LUMADEL_DATA_DIR) / name, directory / name);
  }
  if (brokenVertex) {
    std::ofstream(directory / "toon-vert.txt", std::ios::binary | std::ios::trunc)
        << brokenVertexShader();
  }
  return directory;
}

// A folder removed when the test leaves it, also by a failed assertion.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() { fs::remove_all(path); }
};

struct TraceCalls {
  std::vector<long> swaps;  // call numbers of the buffer swaps
  long firstDraw = -1;      // call number of the first glDrawElements
};

// Reads `apitrace dump` of a trace, also of one still being written (it stops at the last
// whole chunk).
TraceCalls readCalls(const fs::path& file) {
  TraceCalls calls;
  const std::string dump = "apitrace dump --color=never " + file.string() + " 2>/dev/null";
  FILE* pipe = popen(dump.c_str(), "r");
  if (pipe == nullptr) {
    return calls;
  }
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line(buffer);
    if (line.empty() || line[0] < '0' || line[0] > '9') {
      continue;
    }
    const std::size_t space = line.find(' ');
    if (line.compare(space + 1, 15, "glXSwapBuffers(") == 0) {
      calls.swaps.push_back(std::stol(line));
    } else if (calls.firstDraw < 0 && line.compare(space + 1, 15, "glDrawElements(") == 0) {
      calls.firstDraw = std::stol(line);
    }
  }
  pclose(pipe);
  return calls;
}

// Records the real program on llvmpipe until its trace holds the frames wanted, closes it
// as a user does, and keeps exactly those frames in `output`.
void record(const fs::path& output, bool brokenVertex) {
  startVirtualDisplay();
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(display, nullptr);
  const RemovedAtEnd directory{folderWithShaders("lumadel-gpu-recording", brokenVertex)};
  const fs::path whole = directory.path / "whole.trace";
  {
    ChildProcess lumadel({"/usr/bin/apitrace", "trace", "--output=" + whole.string(),
                          LUMADEL_EXECUTABLE},
                         directory.path.string(), {}, ChildProcess::Stderr::Merge);
    const std::optional<WindowInfo> window = waitForWindow(display.get(), "Lumadel", 30);
    ASSERT_TRUE(window);
    // apitrace writes as it goes: the trace read so far tells how many frames are in.
    for (int round = 0; round < 600 && readCalls(whole).swaps.size() <= recordedFrames;
         ++round) {
      ASSERT_TRUE(lumadel.running());
      lumadel.readAll(0.1);
    }
    requestClose(display.get(), *window);
    ASSERT_EQ(lumadel.waitForExit(30), 0) << lumadel.readAll(1);
  }
  fs::create_directories(output.parent_path());
  fs::remove(output);
  const std::string trim = "apitrace trim --frames=0-" + std::to_string(recordedFrames - 1) +
                           " --output=" + output.string() + " " + whole.string() +
                           " >/dev/null";
  ASSERT_EQ(std::system(trim.c_str()), 0) << trim;
  ASSERT_EQ(readCalls(output).swaps.size(), static_cast<std::size_t>(recordedFrames));
}

TEST(Recording, TheProgramsFirstFrames) { record(programTrace, false); }

TEST(Recording, TheProgramsFirstFramesWithABrokenVertexShader) { record(brokenTrace, true); }

// One line of the table: tab-separated, "-" for an empty field.
struct GpuCase {
  std::string name, arch, driver, shim, renderer, limit;
  std::vector<std::pair<std::string, std::string>> variables;
  double timeout = 0;
};

std::optional<GpuCase> findCase(const std::string& name) {
  std::ifstream table(LUMADEL_GPU_CASES);
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) {
      fields.push_back(field == "-" ? "" : field);
    }
    if (fields.size() != 8 || fields[0] != name) {
      continue;
    }
    GpuCase found{fields[0], fields[1], fields[2], fields[3], fields[5], fields[7], {}, 0};
    std::istringstream variables(fields[4]);
    for (std::string assignment; variables >> assignment;) {
      const std::size_t equals = assignment.find('=');
      found.variables.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
    }
    found.timeout = std::stod(fields[6]);
    return found;
  }
  return std::nullopt;
}

// Where a shim library is: the Intel one is built by scripts/build-intel-shim.sh, the
// others come with mesa-drm-shim.
fs::path shimPath(const std::string& file) {
  const fs::path built = LUMADEL_INTEL_SHIM;
  if (!built.empty() && built.filename() == file) {
    return built;
  }
  return fs::path("/usr/lib") / LUMADEL_LIBRARY_ARCHITECTURE / file;
}

struct Outcome {
  std::string output;  // standard output and error, as they came
  std::optional<int> status;  // none when it ran into the case's timeout and was stopped
};

class OnDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* name = std::getenv("LUMADEL_GPU_CASE");
    if (name != nullptr) {
      case_ = findCase(name);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(case_) << "LUMADEL_GPU_CASE names no case of " << LUMADEL_GPU_CASES;
    ASSERT_TRUE(fs::exists(shimPath(case_->shim))) << shimPath(case_->shim);
  }

  // Runs a command on the case's driver: its shim preloaded and its variables set, with
  // nothing left that would choose the software renderer.
  Outcome onDriver(const std::vector<std::string>& command, const fs::path& directory,
                   bool stateDump = false) {
    ChildProcess::Environment environment = {
        {"LD_PRELOAD", shimPath(case_->shim).string()},
        {"WAFFLE_PLATFORM", "surfaceless_egl"},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"LIBGL_ALWAYS_SOFTWARE", std::nullopt},
        {"GALLIUM_DRIVER", std::nullopt},
        {"MESA_LOADER_DRIVER_OVERRIDE", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& [name, value] : case_->variables) {
      environment.emplace_back(name, value);
    }
    ChildProcess child(command, directory.string(), environment, ChildProcess::Stderr::Merge);
    Outcome run;
    // The output ends as the process does; still open at the timeout, it is still running.
    const auto start = std::chrono::steady_clock::now();
    run.output = child.readAll(case_->timeout);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    run.status = child.waitForExit(taken.count() < case_->timeout ? 10 : 0);
    // The driver's own messages and logs, for the reader of the test's output; of a state
    // dump, binary, only the lines of text around it.
    std::cout << "--- " << command.back() << " on " << case_->name << ":\n";
    for (const std::string& line : lines(run.output)) {
      const bool text = std::all_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 || c == '\t';
      });
      if (!stateDump || text) {
        std::cout << line << "\n";
      }
    }
    return run;
  }

  // A run that ran into the timeout: the step is skipped on a case whose known limit that
  // is, and fails anywhere else.
  void checkFinished(const Outcome& run) {
    if (run.status) {
      return;
    }
    if (case_->limit.empty()) {
      ADD_FAILURE() << "still running after " << case_->timeout << " s";
      return;
    }
    GTEST_SKIP() << "known limit of " << case_->name << ": " << case_->limit;
  }

  // The renderer that the case's GPU gives: the one expected, never a software one, which
  // EGL falls back to without a word when the driver cannot use the shim's device.
  void expectTheGpusRenderer(const std::string& renderer) {
    EXPECT_NE(renderer.find(case_->renderer), std::string::npos)
        << "renderer \"" << renderer << "\", expected \"" << case_->renderer << "\"";
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "zink"}) {
      EXPECT_EQ(renderer.find(software), std::string::npos) << renderer;
    }
  }

  // GL_RENDERER as a replay's state dump gives it, in UBJSON: the key, then its value as
  // 'S', a length (an int8, uint8 or int16 with its own type marker) and the bytes.
  static std::string dumpedRenderer(const std::string& output) {
    const std::string key = "GL_RENDERER";
    std::size_t at = output.find(key);
    if (at == std::string::npos || at + key.size() + 3 > output.size() ||
        output[at + key.size()] != 'S') {
      return "(no GL_RENDERER in the state dump)";
    }
    at += key.size() + 1;
    const char lengthType = output[at++];
    std::size_t length = static_cast<unsigned char>(output[at++]);
    if (lengthType == 'I' && at < output.size()) {
      length = length << 8 | static_cast<unsigned char>(output[at++]);
    } else if (lengthType != 'U' && lengthType != 'i') {
      return "(GL_RENDERER of an unknown length type in the state dump)";
    }
    return output.substr(at, length);
  }

  // A replay of the trace up to the call, with the GL state there dumped.
  Outcome replayedTo(const fs::path& trace, long call) {
    return onDriver({eglretrace, "--headless", "--dump-format=ubjson",
                     "--dump-state=" + std::to_string(call), trace.string()},
                    traces, true);
  }

  // The shader check, in a folder with the shipped shaders (the vertex one broken if asked).
  Outcome shaderCheck(bool brokenVertex) {
    const RemovedAtEnd directory{folderWithShaders("lumadel-gpu-check", brokenVertex)};
    return onDriver({LUMADEL_SHADER_CHECK}, directory.path);
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      all.push_back(line);
    }
    return all;
  }

  static std::string lineStarting(const std::string& text, const std::string& prefix) {
    for (const std::string& line : lines(text)) {
      if (line.rfind(prefix, 0) == 0) {
        return line.substr(prefix.size());
      }
    }
    return "(no " + prefix + " line)";
  }

  // What glretrace reports of a call that went wrong: "123: warning: ..." (a failed
  // compile or link, an error that glGetError gave) or "123: error: ...".
  static std::vector<std::string> reportedProblems(const std::string& output) {
    std::vector<std::string> problems;
    for (const std::string& line : lines(output)) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos && colon > 0 &&
          line.find_first_not_of("0123456789") == colon &&
          (line.compare(colon + 2, 8, "warning:") == 0 ||
           line.compare(colon + 2, 6, "error:") == 0)) {
        problems.push_back(line);
      }
    }
    return problems;
  }

  static std::optional<GpuCase> case_;
};

std::optional<GpuCase> OnDriver::case_;

TEST_F(OnDriver, TheProgramsShaderModuleBuildsTheShippedShaders) {
  const Outcome run = shaderCheck(false);
  checkFinished(run);
  if (!run.status) {
    return;
  }
  const std::vector<std::string> printed = lines(run.output);
  ASSERT_FALSE(printed.empty());
  expectTheGpusRenderer(lineStarting(run.output, "renderer: "));
  EXPECT_EQ(lineStarting(run.output, "Graficka kartica "), "podrzava GLSL");
  EXPECT_EQ(lineStarting(run.output, "compile vertex: "), "ok");
  EXPECT_EQ(lineStarting(run.output, "compile fragment: "), "ok");
  EXPECT_EQ(lineStarting(run.output, "link: "), "ok");
  EXPECT_EQ(lineStarting(run.output, "gl-error: "), "none");
  EXPECT_EQ(run.status, 0);
}

TEST_F(OnDriver, TheProgramsShaderModuleReportsABrokenVertexShader) {
  const Outcome run = shaderCheck(true);
  checkFinished(run);
  if (!run.status) {
    return;
  }
  expectTheGpusRenderer(lineStarting(run.output, "renderer: "));
  EXPECT_EQ(lineStarting(run.output, "compile vertex: "), "failed");
  EXPECT_EQ(lineStarting(run.output, "compile fragment: "), "ok");
  EXPECT_EQ(lineStarting(run.output, "link: "), "failed");
  // The program installs what did not link, which the GL refuses.
  EXPECT_EQ(lineStarting(run.output, "gl-error: "), "0x0502");
  // The driver's compile log, printed by the program between the support line and the
  // statuses, names the stray line.
  EXPECT_NE(run.output.find("error"), std::string::npos);
  EXPECT_EQ(run.status, 1);
}

TEST_F(OnDriver, ReplaysEveryRecordedFrameOnThatGpuWithoutAnError) {
  const TraceCalls calls = readCalls(programTrace);
  ASSERT_EQ(calls.swaps.size(), static_cast<std::size_t>(recordedFrames)) << programTrace;
  ASSERT_GT(calls.firstDraw, 0);
  // The state at the first frame's draw: the renderer that the replay draws with.
  const Outcome state = replayedTo(programTrace, calls.firstDraw);
  checkFinished(state);
  if (!state.status) {
    return;
  }
  expectTheGpusRenderer(dumpedRenderer(state.output));

  const Outcome replay = onDriver({eglretrace, "--headless", programTrace.string()}, traces);
  checkFinished(replay);
  if (!replay.status) {
    return;
  }
  EXPECT_EQ(replay.status, 0);
  EXPECT_NE(replay.output.find("Rendered " + std::to_string(recordedFrames) + " frames"),
            std::string::npos);
  EXPECT_EQ(reportedProblems(replay.output), std::vector<std::string>{});
}

TEST_F(OnDriver, ReplayOfABrokenVertexShaderReportsItsFailure) {
  const TraceCalls calls = readCalls(brokenTrace);
  ASSERT_EQ(calls.swaps.size(), static_cast<std::size_t>(recordedFrames)) << brokenTrace;
  // Replayed up to the last swap, where the state tells the renderer that reported it all.
  const Outcome replay = replayedTo(brokenTrace, calls.swaps.back());
  checkFinished(replay);
  if (!replay.status) {
    return;
  }
  expectTheGpusRenderer(dumpedRenderer(replay.output));
  const std::vector<std::string> problems = reportedProblems(replay.output);
  const auto reported = [&](const std::string& text) {
    for (const std::string& problem : problems) {
      if (problem.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(reported("compilation failed"));
  EXPECT_TRUE(reported("link failed"));
  EXPECT_TRUE(reported("glGetError(glUseProgramObjectARB) = GL_INVALID_OPERATION"));
}

}  // namespace
