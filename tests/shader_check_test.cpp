// lumadel-shader-check on whichever driver EGL gives here (llvmpipe on a machine with no
// GPU): the lines it promises to scripts that read it, for clean, broken and missing
// shaders, with the frame drawn or left out, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cleanup.h"
#include "platform.h"
#include "shader_folder.h"

namespace fs = std::filesystem;

namespace {

std::string shipped(const char* name) {
  std::ifstream file(fs::path(LUMADEL_DATA_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Case {
  const char* name;
  std::optional<std::string> vertex, fragment;  // none: no such file
  std::vector<std::string> statuses;            // the tool's lines from "compile vertex: " on
  int exitStatus;
  std::optional<std::string> draw = std::nullopt;  // LUMADEL_SHADER_CHECK_DRAW
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShaderCheck : public testing::TestWithParam<Case> {};

TEST_P(ShaderCheck, PrintsTheRendererTheProgramsOutputAndEachStatus) {
  const Case& c = GetParam();
  const fs::path directory = folderWithShaders("lumadel-check", {c.vertex, c.fragment});
  ChildProcess check({LUMADEL_SHADER_CHECK}, directory.string(),
                     {{"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"LUMADEL_SHADER_CHECK_DRAW", c.draw}});
  std::vector<std::string> lines;
  std::istringstream out(check.readAll(hangSeconds));
  for (std::string line; std::getline(out, line);) {
    lines.push_back(line);
  }
  const std::optional<int> status = check.waitForExit(hangSeconds);
  removeNow(directory);

  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("renderer: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), 10u);
  EXPECT_EQ(lines[1].rfind("version: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("glsl: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "Graficka kartica podrzava GLSL");
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("compile vertex: ", 0) == 0;
  });
  EXPECT_EQ(std::vector<std::string>(first, lines.end()), c.statuses);
  EXPECT_EQ(status, c.exitStatus);
}

const std::string brokenVertex = brokenVertexShader(shipped("toon-vert.txt"));

INSTANTIATE_TEST_SUITE_P(
    Shaders, ShaderCheck,
    testing::Values(
        Case{"Shipped",
             shipped("toon-vert.txt"),
             shipped("toon-frag.txt"),
             {"compile vertex: ok", "compile fragment: ok", "link: ok", "gl-error: none",
              "draw: started", "draw gl-error: none", "draw: done"},
             0},
        Case{"ShippedWithoutTheFrame",
             shipped("toon-vert.txt"),
             shipped("toon-frag.txt"),
             {"compile vertex: ok", "compile fragment: ok", "link: ok", "gl-error: none",
              "draw: skipped (not asked for)"},
             0,
             "no"},
        // The program installs what did not link, which the GL refuses; nothing is drawn.
        Case{"BrokenVertex",
             brokenVertex,
             shipped("toon-frag.txt"),
             {"compile vertex: failed", "compile fragment: ok", "link: failed", "gl-error: 0x0502",
              "draw: skipped (the build failed)"},
             1},
        // The program leaves an unreadable shader out: the fragment one alone links.
        Case{"NoVertexFile",
             std::nullopt,
             shipped("toon-frag.txt"),
             {"compile vertex: missing", "compile fragment: ok", "link: ok", "gl-error: none",
              "draw: skipped (the build failed)"},
             1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
