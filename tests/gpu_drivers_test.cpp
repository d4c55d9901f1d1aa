// The program's GL calls and shaders on the real GL drivers of GPUs that this machine does
// not have. Mesa's drm-shim, preloaded, stands in for the kernel driver: the driver's GL
// front end and its shader compiler run for real and make that GPU's machine code, and only
// the hand-over to the hardware does nothing, so no picture comes out.
// Recording: the real program under apitrace on llvmpipe, 30 frames, and again with a
// broken vertex shader. Each GPU case (LUMADEL_GPU_CASE names it) then replays both
// recordings on a surfaceless EGL context of its driver and runs the program's own shader
// module there on the broken shader through lumadel-shader-check; the shipped shaders on
// every case are the shader check's (scripts/check-shaders.sh). What running on a case
// means, and whether a renderer is its GPU's, the GPU layer says (tools/gpu/gpu.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apitrace_dump.h"
#include "child_process.h"
#include "cleanup.h"
#include "platform.h"
#include "shader_folder.h"
#include "virtual_display.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int recordedFrames = 30;
const fs::path traces = fs::path(LUMADEL_BUILD_DIR) / "gpu-drivers";
const fs::path programTrace = traces / "program.trace";
const fs::path brokenTrace = traces / "broken-vertex.trace";
const char* const eglretrace = "/usr/bin/eglretrace";

// A fresh folder holding the shipped shaders, the vertex one broken if asked, for the
// program or the shader check to run in.
fs::path folderWithDataShaders(const char* prefix, bool brokenVertex) {
  ShaderPair pair = shippedShaders(LUMADEL_DATA_DIR);
  if (brokenVertex && pair.vertex) {
    pair.vertex = brokenVertexShader(*pair.vertex);
  }
  return folderWithShaders(prefix, pair);
}

struct TraceCalls {
  std::vector<long> swaps;  // call numbers of the buffer swaps
  long firstDraw = -1;      // call number of the first glDrawElements
};

// The swaps and the first draw of a trace, also of one still being written.
TraceCalls readCalls(const fs::path& file) {
  TraceCalls calls;
  for (const TracedCall& call : tracedCalls(file)) {
    if (call.name == "glXSwapBuffers") {
      calls.swaps.push_back(call.number);
    } else if (calls.firstDraw < 0 && call.name == "glDrawElements") {
      calls.firstDraw = call.number;
    }
  }
  return calls;
}

// Records the real program on llvmpipe until its trace holds the frames wanted, closes it
// as a user does, and keeps exactly those frames in `output`.
void record(const fs::path& output, bool brokenVertex) {
  startVirtualDisplay();
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(display, nullptr);
  const fs::path directory = folderWithDataShaders("lumadel-gpu-recording", brokenVertex);
  const fs::path whole = directory / "whole.trace";
  {
    ChildProcess lumadel(
        {"/usr/bin/apitrace", "trace", "--output=" + whole.string(), LUMADEL_EXECUTABLE},
        directory.string(), {}, ChildProcess::Stderr::Merge);
    // Hang limits: under emulation on a busy machine the program takes a minute to start.
    const std::optional<WindowInfo> window = waitForWindow(display.get(), "Lumadel", hangSeconds);
    ASSERT_TRUE(window);
    // apitrace writes as it goes: the trace read so far tells how many frames are in.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds);
    while (readCalls(whole).swaps.size() <= recordedFrames) {
      ASSERT_TRUE(lumadel.running());
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "fewer than " << recordedFrames << " frames in " << hangSeconds << " s";
      lumadel.readAll(0.1);
    }
    requestClose(display.get(), *window);
    ASSERT_EQ(lumadel.waitForExit(hangSeconds), 0) << lumadel.readAll(1);
  }
  fs::create_directories(output.parent_path());
  fs::remove(output);
  const std::string trim = "apitrace trim --frames=0-" + std::to_string(recordedFrames - 1) +
                           " --output=" + output.string() + " " + whole.string() + " >/dev/null";
  ASSERT_EQ(std::system(trim.c_str()), 0) << trim;
  ASSERT_EQ(readCalls(output).swaps.size(), static_cast<std::size_t>(recordedFrames));
  removeNow(directory);
}

TEST(Recording, TheProgramsFirstFrames) { record(programTrace, false); }

TEST(Recording, TheProgramsFirstFramesWithABrokenVertexShader) { record(brokenTrace, true); }

struct Outcome {
  std::string output;         // standard output and error, as they came
  std::optional<int> status;  // none when it ran into the case's timeout and was stopped
};

// The exit statuses of `gpu.py run` for a run that it stopped at the case's timeout.
constexpr int stoppedAtKnownLimit = 77;
constexpr int stoppedAtTimeout = 124;

// The GPU layer's command line: its tool, then the arguments. A run or a renderer check
// takes its case from the table that LUMADEL_GPU_TABLE names where it is set, from the GPU
// table otherwise.
std::vector<std::string> gpuLayer(std::vector<std::string> arguments) {
  const char* table = std::getenv("LUMADEL_GPU_TABLE");
  if (table != nullptr && *table != '\0' && arguments.size() >= 2 &&
      (arguments[0] == "run" || arguments[0] == "renderer")) {
    arguments.insert(arguments.begin() + 2, {"--table", table});
  }
  arguments.insert(arguments.begin(), {LUMADEL_PYTHON, LUMADEL_GPU_TOOL});
  return arguments;
}

// The Intel shim that scripts/support/build-intel-shim.sh built, for the GPU layer.
ChildProcess::Environment intelShim() {
  const std::string built = LUMADEL_INTEL_SHIM;
  if (built.empty()) {
    return {};
  }
  return {{"LUMADEL_INTEL_SHIM", built}};
}

class OnDriver : public testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("LUMADEL_GPU_CASE");
    ASSERT_NE(name, nullptr) << "LUMADEL_GPU_CASE names no GPU case";
    case_ = name;
  }

  // Runs a command on the case's driver, as the GPU layer does: its shim preloaded and its
  // variables set, with nothing left that would choose the software renderer, stopped at
  // the case's timeout.
  Outcome onDriver(const std::vector<std::string>& command, const fs::path& directory,
                   bool stateDump = false) {
    std::vector<std::string> run = gpuLayer({"run", case_, "--"});
    run.insert(run.end(), command.begin(), command.end());
    ChildProcess child(run, directory.string(), intelShim(), ChildProcess::Stderr::Merge);
    Outcome outcome;
    outcome.output = child.readAll(hangSeconds);
    outcome.status = child.waitForExit(10);
    if (outcome.status == stoppedAtKnownLimit || outcome.status == stoppedAtTimeout) {
      outcome.status.reset();
    }
    // The driver's own messages and logs, for the reader of the test's output; of a state
    // dump, binary, only the lines of text around it.
    std::cout << "--- " << command.back() << " on " << case_ << ":\n";
    for (const std::string& line : lines(outcome.output)) {
      const bool text = std::all_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 || c == '\t';
      });
      if (!stateDump || text) {
        std::cout << line << "\n";
      }
    }
    return outcome;
  }

  // A run that ran into the timeout: the step is skipped on a case whose known limit that
  // is (the run's last line says which), and fails anywhere else.
  void checkFinished(const Outcome& run) {
    if (run.status) {
      return;
    }
    const std::vector<std::string> printed = lines(run.output);
    const std::string last = printed.empty() ? "" : printed.back();
    if (last.rfind("known limit of ", 0) != 0) {
      ADD_FAILURE() << last;
      return;
    }
    GTEST_SKIP() << last;
  }

  // The renderer that the case's GPU gives: the one expected, never a software one, which
  // EGL falls back to without a word when the driver cannot use the shim's device.
  void expectTheGpusRenderer(const std::string& renderer) {
    ChildProcess check(gpuLayer({"renderer", case_, renderer}), ".", {},
                       ChildProcess::Stderr::Merge);
    const std::string problem = check.readAll(hangSeconds);
    EXPECT_EQ(check.waitForExit(hangSeconds), 0) << problem;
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
    const fs::path directory = folderWithDataShaders("lumadel-gpu-check", brokenVertex);
    Outcome outcome = onDriver({LUMADEL_SHADER_CHECK}, directory);
    removeNow(directory);
    return outcome;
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

  std::string case_;
};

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
  EXPECT_EQ(lineStarting(run.output, "draw: "), "skipped (the build failed)");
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

// The renderer check in use: the steps above, on a case whose shim cannot load, draw on the
// software renderer that EGL falls back to without a word, and each must fail for it. They
// run as this suite's own tests, on the first case of this machine's, in a copy of the GPU
// table where that case's shim is a file that does not exist, as the GPU layer makes it.
TEST(Fallback, EachStepOnADriverFailsWhereItFellBackToSoftware) {
  ChildProcess listing(gpuLayer({"cases", "--arch", LUMADEL_GPU_ARCH}), ".");
  const std::optional<std::string> name = listing.readLine(hangSeconds);
  ASSERT_TRUE(name && !name->empty()) << "no " LUMADEL_GPU_ARCH " case in the GPU table";
  listing.readAll(hangSeconds);
  listing.waitForExit(hangSeconds);

  const fs::path directory = temporaryDirectory("lumadel-fallback");
  const fs::path broken = directory / "cases.tsv";
  {
    ChildProcess copy(gpuLayer({"table", "--no-shim", *name}), ".");
    const std::string rows = copy.readAll(hangSeconds);
    ASSERT_EQ(copy.waitForExit(hangSeconds), 0)
        << "no copy of the GPU table without " << *name << "'s shim";
    ASSERT_NE(rows.find(*name + "\t"), std::string::npos) << rows;
    std::ofstream(broken, std::ios::binary) << rows;
  }

  const char* const steps[] = {"TheProgramsShaderModuleReportsABrokenVertexShader",
                               "ReplaysEveryRecordedFrameOnThatGpuWithoutAnError",
                               "ReplayOfABrokenVertexShaderReportsItsFailure"};
  std::string filter = "--gtest_filter=";
  for (const char* step : steps) {
    filter += std::string("OnDriver.") + step + ":";
  }
  ChildProcess suite({fs::read_symlink("/proc/self/exe").string(), filter}, ".",
                     {{"LUMADEL_GPU_CASE", *name}, {"LUMADEL_GPU_TABLE", broken.string()}},
                     ChildProcess::Stderr::Merge);
  // Each step may take up to a hang limit: three runs of llvmpipe under emulation on a busy
  // machine take minutes.
  const std::string output = suite.readAll(std::size(steps) * hangSeconds);
  EXPECT_EQ(suite.waitForExit(hangSeconds), 1) << output;
  for (const char* step : steps) {
    EXPECT_NE(output.find(std::string("[  FAILED  ] OnDriver.") + step), std::string::npos)
        << step << " passed on " << *name << " without its shim:\n"
        << output;
  }
  EXPECT_NE(output.find("fell back to software rendering"), std::string::npos) << output;
  removeNow(directory);
}

}  // namespace
