// The real executable under valgrind's memcheck for a few dozen frames, closed the way a
// user closes it: no leak, bad access or uninitialised use in the program's own code.
// The GL driver's own findings are not the program's and are not judged here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cleanup.h"
#include "drawn_run.h"
#include "picture.h"
#include "platform.h"
#include "x_window.h"

namespace fs = std::filesystem;

namespace {

struct Frame {
  std::string obj;  // the executable or library it sits in
  std::string fn;
};

struct Finding {
  std::string kind;
  std::vector<Frame> stack;  // innermost first
};

std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const std::size_t start = text.find(open, from);
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string{}
                                  : text.substr(start + open.size(), end - start - open.size());
}

// The errors of a memcheck XML report, each with its first stack.
std::vector<Finding> readReport(const fs::path& path) {
  std::ifstream in(path);
  const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Finding> findings;
  std::size_t at = 0;
  while ((at = xml.find("<error>", at)) != std::string::npos) {
    const std::string error = between(xml, "<error>", "</error>", at);
    at += error.size();
    Finding finding;
    finding.kind = between(error, "<kind>", "</kind>");
    const std::string stack = between(error, "<stack>", "</stack>");
    std::size_t frameAt = 0;
    while ((frameAt = stack.find("<frame>", frameAt)) != std::string::npos) {
      const std::string frame = between(stack, "<frame>", "</frame>", frameAt);
      frameAt += frame.size();
      finding.stack.push_back({between(frame, "<obj>", "</obj>"), between(frame, "<fn>", "</fn>")});
    }
    findings.push_back(finding);
  }
  return findings;
}

bool isAllocator(const Frame& frame) {
  return frame.obj.find("vgpreload_memcheck") != std::string::npos;
}

std::string describe(const Finding& finding) {
  std::string text = finding.kind;
  for (const Frame& frame : finding.stack) {
    text += "\n  " + frame.fn + " in " + frame.obj;
  }
  return text;
}

TEST(Memcheck, AShortRealRunIsCleanInTheProgramsOwnCode) {
  Display* display = nullptr;
  ASSERT_NO_FATAL_FAILURE(connectToOwnDisplay(display));
  const fs::path executable = fs::canonical(LUMADEL_EXECUTABLE);
  const fs::path folder = temporaryDirectory("lumadel-memcheck");
  const fs::path report = folder / "report.xml";
  {
    // No gdb server, so valgrind makes no pipes of its own in the temp directory.
    ChildProcess lumadel({"/usr/bin/valgrind", "--vgdb=no", "--xml=yes",
                          "--xml-file=" + report.string(), "--leak-check=full",
                          "--show-leak-kinds=definite", "--track-origins=yes", executable.string()},
                         executable.parent_path(), {{"LP_NUM_THREADS", "0"}});
    // Under valgrind everything is many times slower: the limits are a few hang limits.
    const std::optional<WindowInfo> window = waitForWindow(display, "Lumadel", 2 * hangSeconds);
    ASSERT_TRUE(window) << "no window under valgrind";
    std::optional<Picture> last = waitForDrawing(display, *window, 2 * hangSeconds);
    ASSERT_TRUE(last);
    // Each change on screen is at least one more frame; as many as it takes for 30.
    int frames = 1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(4 * hangSeconds);
    while (frames < 30 && lumadel.running() && std::chrono::steady_clock::now() < deadline) {
      Picture now = captureWindow(display, *window);
      if (differingPixels(now, *last) > 0) {
        ++frames;
        last = std::move(now);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_GE(frames, 30);

    // Closed as a window manager closes it, so the leak check runs at a normal exit.
    requestClose(display, *window);
    ASSERT_EQ(lumadel.waitForExit(2 * hangSeconds), 0);
  }
  XCloseDisplay(display);

  const std::vector<Finding> findings = readReport(report);
  ASSERT_TRUE(fs::exists(report));
  for (const Finding& finding : findings) {
    ASSERT_FALSE(finding.stack.empty()) << finding.kind;
    if (finding.kind == "Leak_DefinitelyLost") {
      // Allocated by the program when the first frame past the allocator is its own.
      std::size_t first = 0;
      while (first < finding.stack.size() && isAllocator(finding.stack[first])) {
        ++first;
      }
      EXPECT_FALSE(first < finding.stack.size() && finding.stack[first].obj == executable)
          << describe(finding);
    } else if (finding.kind.rfind("Invalid", 0) == 0 || finding.kind.rfind("Uninit", 0) == 0) {
      EXPECT_NE(finding.stack.front().obj, executable) << describe(finding);
    }
  }
  removeNow(folder);
}

}  // namespace
