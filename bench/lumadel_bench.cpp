// Benchmark driver: the program's own start-up and frame, run for a set number of frames,
// beside a fixed-function reference (the same scene with no shader program) and a floor
// (a frame that only clears and swaps).
//
//   lumadel_bench frames  toon|fixed|clear N  draws N frames and exits
//   lumadel_bench startup toon|fixed          exits once the first frame is swapped
//   lumadel_bench fps     RUNS FRAMES         frames per second, kinds alternating
//   lumadel_bench memory                      allocations per frame, resident memory
//                                             (Linux only)
//
// Run from the folder that holds the shader files.
#include <GL/glew.h>

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef LUMADEL_BENCH_MEMORY
#include <fcntl.h>
#include <unistd.h>

#include "allocation_count.h"
#endif
#include "scene.h"
#include "shader_program.h"
#include "startup.h"

namespace {

enum class Kind { Toon, Fixed, Clear };

Kind kindNamed(const char* name) {
  if (std::strcmp(name, "toon") == 0) {
    return Kind::Toon;
  }
  if (std::strcmp(name, "fixed") == 0) {
    return Kind::Fixed;
  }
  if (std::strcmp(name, "clear") == 0) {
    return Kind::Clear;
  }
  std::fprintf(stderr, "unknown kind %s: toon, fixed or clear\n", name);
  std::exit(2);
}

void clearFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSwapBuffers();
}

// The program's start-up up to its loop; the toon kind alone builds the shader program.
GLhandleARB startUp(int argc, char** argv, Kind kind) {
  openWindow(&argc, argv);
  registerCallbacks();
  setGlobalState();
  requireGlsl();
  if (kind == Kind::Toon) {
    buildShaderProgram();
  }
  // The first reshape, as GLUT's loop would deliver it.
  onReshape(600, 600);
  return glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
}

void drawFrames(long count, Kind kind = Kind::Toon) {
  for (long i = 0; i < count; ++i) {
    if (kind == Kind::Clear) {
      clearFrame();
    } else {
      onDisplay();
    }
  }
  glFinish();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Frames per second of each kind: median of `runs` timings of `frames` frames, the kinds
// taking turns so that drift in the machine's speed falls on all of them alike.
int framesPerSecond(int argc, char** argv, int runs, long frames) {
  const GLhandleARB toon = startUp(argc, argv, Kind::Toon);
  std::printf("renderer\t%s\t%s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
  const Kind kinds[] = {Kind::Toon, Kind::Fixed, Kind::Clear};
  const char* names[] = {"toon", "fixed", "clear"};
  std::vector<double> fps[3];
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < 3; ++k) {
      glUseProgramObjectARB(kinds[k] == Kind::Toon ? toon : 0);
      drawFrames(frames / 10, kinds[k]);  // warm-up
      const auto start = std::chrono::steady_clock::now();
      drawFrames(frames, kinds[k]);
      fps[k].push_back(frames / secondsSince(start));
    }
  }
  for (int k = 0; k < 3; ++k) {
    std::printf("fps\t%s\t%.1f\n", names[k], median(fps[k]));
  }
  return 0;
}

#ifdef LUMADEL_BENCH_MEMORY
// Resident memory, read without touching the heap so as not to disturb the counts.
long residentKiB() {
  char text[4096];
  const int fd = open("/proc/self/status", O_RDONLY);
  const ssize_t size = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) {
    close(fd);
  }
  if (size <= 0) {
    return -1;
  }
  text[size] = '\0';
  const char* line = std::strstr(text, "VmRSS:");
  return line != nullptr ? std::atol(line + 6) : -1;
}

// Own and all allocations over every frame after the first, and resident memory along
// the way.
int memory(int argc, char** argv) {
  startUp(argc, argv, Kind::Toon);
  drawFrames(1);
  const long ownBefore = ownAllocations();
  const long allBefore = allAllocations();
  const long checkpoints[] = {1000, 5000, 10000, 15000, 20000};
  long resident[5];
  long drawn = 1;
  for (int i = 0; i < 5; ++i) {
    drawFrames(checkpoints[i] - drawn);
    drawn = checkpoints[i];
    resident[i] = residentKiB();
  }
  const long ownDuring = ownAllocations() - ownBefore;
  const long allDuring = allAllocations() - allBefore;
  std::printf("own allocations after the first frame\t%ld in %ld frames\n", ownDuring, drawn - 1);
  std::printf("all allocations after the first frame\t%ld in %ld frames\n", allDuring, drawn - 1);
  std::printf("resident KiB");
  for (int i = 0; i < 5; ++i) {
    std::printf("\t%ld frames %ld", checkpoints[i], resident[i]);
  }
  std::printf("\n");
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "frames") == 0) {
    const Kind kind = kindNamed(argv[2]);
    startUp(argc, argv, kind == Kind::Toon ? Kind::Toon : Kind::Fixed);
    drawFrames(std::atol(argv[3]), kind);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "startup") == 0) {
    startUp(argc, argv, kindNamed(argv[2]));
    drawFrames(1);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "fps") == 0) {
    return framesPerSecond(argc, argv, std::atoi(argv[2]), std::atol(argv[3]));
  }
#ifdef LUMADEL_BENCH_MEMORY
  if (argc >= 2 && std::strcmp(argv[1], "memory") == 0) {
    return memory(argc, argv);
  }
#endif
  std::fprintf(stderr, "usage: lumadel_bench frames|startup|fps|memory ...\n");
  return 2;
}
