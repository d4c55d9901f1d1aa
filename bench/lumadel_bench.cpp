// Benchmark driver: the program's own start-up and frame, run for a set number of frames,
// beside two fixed-function references, the same scene with no shader program, unlit (the
// bare cost of the geometry) and lit by light 0 (the GL's own shading, what a user would
// pick instead), and a floor (a frame that only clears and swaps).
//
//   lumadel_bench frames  toon|unlit|lit|clear N [WIDTHxHEIGHT]
//                                             draws N frames and exits; in a window of
//                                             that size if given (the program's otherwise)
//   lumadel_bench startup toon|unlit|lit          exits once the first frame is swapped
//   lumadel_bench fps     RUNS FRAMES         frames per second of each run, kinds
//                                             alternating
//   lumadel_bench memory                      allocations per frame, resident memory
//                                             (Linux only)
//
// Run from the folder that holds the shader files.
#include <GL/glew.h>

#include <GL/freeglut.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef LUMADEL_BENCH_X11
#include <GL/glx.h>
#endif
#ifdef LUMADEL_BENCH_MEMORY
#include <fcntl.h>
#include <unistd.h>

#include "allocation_count.h"
#endif
#include "scene.h"
#include "shader_program.h"
#include "startup.h"

namespace {

enum class Kind { Toon, Unlit, Lit, Clear };

const char* const kindNames[] = {"toon", "unlit", "lit", "clear"};

Kind kindNamed(const char* name) {
  for (int k = 0; k < 4; ++k) {
    if (std::strcmp(name, kindNames[k]) == 0) {
      return static_cast<Kind>(k);
    }
  }
  std::fprintf(stderr, "unknown kind %s: toon, unlit, lit or clear\n", name);
  std::exit(2);
}

// The fixed-function pipeline's lighting, with light 0 where the scene puts it, for the lit
// reference; off for every other kind.
void setLighting(Kind kind) {
  if (kind == Kind::Lit) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
  } else {
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
  }
}

void clearFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSwapBuffers();
}

struct Size {
  int width = windowWidth;
  int height = windowHeight;
};

Size sizeNamed(const char* name) {
  Size size;
  char end = '\0';
  if (std::sscanf(name, "%dx%d%c", &size.width, &size.height, &end) != 2 || size.width <= 0 ||
      size.height <= 0) {
    std::fprintf(stderr, "bad window size %s: WIDTHxHEIGHT\n", name);
    std::exit(2);
  }
  return size;
}

void drawNothing() {}

// The window as a user would resize it: GLUT asks the X server, and the size counts once
// the server has reported it back. The redisplays that the events ask for draw nothing
// meanwhile, so that every run draws the same frames however the events arrive. The
// program opens its window at its own size; at that size no event is handled, so its own
// figures stay as they were.
void resizeWindow(Size size) {
  if (size.width == windowWidth && size.height == windowHeight) {
    return;
  }
  glutDisplayFunc(drawNothing);
  glutReshapeWindow(size.width, size.height);
  while (glutGet(GLUT_WINDOW_WIDTH) != size.width || glutGet(GLUT_WINDOW_HEIGHT) != size.height) {
    glutMainLoopEvent();
  }
#ifdef LUMADEL_BENCH_X11
  // Once the server has handled every request so far, the resize included, the driver
  // finds the new size at the first frame, however busy the server is.
  XSync(glXGetCurrentDisplay(), False);
#endif
  glutDisplayFunc(onDisplay);
}

// The program's start-up up to its loop; the toon kind alone builds the shader program.
GLhandleARB startKind(int argc, char** argv, Kind kind, Size size = Size()) {
  startUp(&argc, argv);
  if (kind == Kind::Toon) {
    buildShaderProgram();
  }
  setLighting(kind);
  resizeWindow(size);
  // The first reshape, as GLUT's loop would deliver it.
  onReshape(size.width, size.height);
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

// Frames per second of each kind in each of `runs` timings of `frames` frames, a line for
// each, the kinds taking turns so that drift in the machine's speed falls on all of them
// alike. Whoever reads them takes the median.
int framesPerSecond(int argc, char** argv, int runs, long frames) {
  const GLhandleARB toon = startKind(argc, argv, Kind::Toon);
  std::printf("renderer\t%s\t%s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < 4; ++k) {
      const auto kind = static_cast<Kind>(k);
      glUseProgramObjectARB(kind == Kind::Toon ? toon : 0);
      setLighting(kind);
      drawFrames(frames / 10, kind);  // warm-up
      const auto start = std::chrono::steady_clock::now();
      drawFrames(frames, kind);
      std::printf("fps\t%s\t%.1f\n", kindNames[k], frames / secondsSince(start));
    }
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
  startKind(argc, argv, Kind::Toon);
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
    const Size size = argc >= 5 ? sizeNamed(argv[4]) : Size();
    startKind(argc, argv, kind == Kind::Clear ? Kind::Unlit : kind, size);
    drawFrames(std::atol(argv[3]), kind);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "startup") == 0) {
    const Kind kind = kindNamed(argv[2]);
    if (kind == Kind::Clear) {
      std::fprintf(stderr, "startup takes toon, unlit or lit\n");
      return 2;
    }
    startKind(argc, argv, kind);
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
