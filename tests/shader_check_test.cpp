// lumadel-shader-check on whichever driver EGL gives here (llvmpipe on a machine with no
// GPU): the lines it promises to scripts that read it, for clean, broken and missing
// shaders, and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform.h"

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
  std::vector<std::string> statuses;            // the tool's last four lines
  int exitStatus;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShaderCheck : public testing::TestWithParam<Case> {};

TEST_P(ShaderCheck, PrintsTheRendererTheProgramsOutputAndEachStatus) {
  const Case& c = GetParam();
  const fs::path directory = freshDirectory(fs::temp_directory_path(), "lumadel-check");
  if (c.vertex) {
    std::ofstream(directory / "toon-vert.txt", std::ios::binary) << *c.vertex;
  }
  if (c.fragment) {
    std::ofstream(directory / "toon-frag.txt", std::ios::binary) << *c.fragment;
  }
  ChildProcess check({LUMADEL_SHADER_CHECK}, directory.string(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  std::vector<std::string> lines;
  std::istringstream out(check.readAll(60));
  for (std::string line; std::getline(out, line);) {
    lines.push_back(line);
  }
  const std::optional<int> status = check.waitForExit(10);
  fs::remove_all(directory);

  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("renderer: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), 10u);
  EXPECT_EQ(lines[1].rfind("version: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("glsl: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "Graficka kartica podrzava GLSL");
  const std::vector<std::string> last(lines.end() - 4, lines.end());
  EXPECT_EQ(last, c.statuses);
  EXPECT_EQ(status, c.exitStatus);
}

const std::string brokenVertex = shipped("toon-vert.txt") + "\nthis is no declaration\n";

INSTANTIATE_TEST_SUITE_P(
    Shaders, ShaderCheck,
    testing::Values(
        Case{"Shipped", shipped("toon-vert.txt"), shipped("toon-frag.txt"),
             {"compile vertex: ok", "compile fragment: ok", "link: ok", "gl-error: none"}, 0},
        // The program installs what did not link, which the GL refuses.
        Case{"BrokenVertex", brokenVertex, shipped("toon-frag.txt"),
             {"compile vertex: failed", "compile fragment: ok", "link: failed",
              "gl-error: 0x0502"},
             1},
        // The program leaves an unreadable shader out: the fragment one alone links.
        Case{"NoVertexFile", std::nullopt, shipped("toon-frag.txt"),
             {"compile vertex: missing", "compile fragment: ok", "link: ok", "gl-error: none"},
             1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
