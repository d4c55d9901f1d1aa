// The scene callbacks on a real context: the projection that follows the window, the
// frame's camera, light and rotation, and the pictures the frames make.
#include "scene.h"

#include <GL/glew.h>

#include <GL/glut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "gl_window.h"
#include "picture.h"
#include "scene_internal.h"
#include "shader_program.h"

namespace {

using Matrix = std::array<double, 16>;  // column-major, as the GL keeps it

Matrix readMatrix(GLenum which) {
  GLdouble m[16];
  glGetDoublev(which, m);
  Matrix result;
  std::copy(m, m + 16, result.begin());
  return result;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix c{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      for (int k = 0; k < 4; ++k) {
        c[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
      }
    }
  }
  return c;
}

void expectNear(const Matrix& actual, const Matrix& expected, double tolerance,
                const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", element " << i;
  }
}

// The matrix that gluPerspective documents.
Matrix perspective(double fovyDegrees, double aspect, double zNear, double zFar) {
  const double f = 1.0 / std::tan(fovyDegrees * M_PI / 360.0);
  Matrix m{};
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (zFar + zNear) / (zNear - zFar);
  m[11] = -1.0;
  m[14] = 2.0 * zFar * zNear / (zNear - zFar);
  return m;
}

// The camera at (0, 5, 5) looking at the origin with y up: x stays, y and z turn by 45
// degrees, and the eye sits 5√2 from the origin.
Matrix cameraView() {
  const double h = std::sqrt(0.5);
  return {1, 0, 0, 0, 0, h, h, 0, 0, -h, h, 0, 0, 0, -5.0 * std::sqrt(2.0), 1};
}

// A turn of `degrees` about (1, 1, 1), by Rodrigues' formula.
Matrix rotationAboutDiagonal(double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const double n = 1.0 / std::sqrt(3.0), t = (1 - c) * n * n;
  return {t + c,     t + s * n, t - s * n, 0, t - s * n, t + c, t + s * n, 0,
          t + s * n, t - s * n, t + c,     0, 0,         0,     0,         1};
}

// --- onReshape ----------------------------------------------------------------------------

struct ReshapeCase {
  const char* name;
  int width, height;
  int viewportHeight;
};

void PrintTo(const ReshapeCase& c, std::ostream* os) { *os << c.name; }

class OnReshape : public testing::TestWithParam<ReshapeCase> {
 protected:
  void SetUp() override { openTestWindow(); }
};

TEST_P(OnReshape, SetsViewportAndProjectionAfresh) {
  const ReshapeCase& c = GetParam();
  glMatrixMode(GL_MODELVIEW);
  const Matrix modelview = rotationAboutDiagonal(30);
  glLoadMatrixd(modelview.data());
  // A reshape before must leave no trace in the projection.
  onReshape(333, 777);
  glMatrixMode(GL_TEXTURE);
  onReshape(c.width, c.height);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], c.width);
  EXPECT_EQ(viewport[3], c.viewportHeight);

  const double aspect = static_cast<float>(c.width * 1.0 / c.viewportHeight);
  expectNear(readMatrix(GL_PROJECTION_MATRIX), perspective(45, aspect, 1, 100), 1e-6, "projection");

  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  expectNear(readMatrix(GL_MODELVIEW_MATRIX), modelview, 1e-6, "modelview left alone");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnReshape,
    testing::Values(ReshapeCase{"FirstWindow", 600, 600, 600}, ReshapeCase{"Wide", 800, 400, 400},
                    ReshapeCase{"ZeroHeight", 640, 0, 1}, ReshapeCase{"NegativeHeight", 50, -3, 1}),
    [](const testing::TestParamInfo<ReshapeCase>& info) { return info.param.name; });

// --- onDisplay: camera, light and rotation -----------------------------------------------

class OnDisplay : public testing::Test {
 protected:
  void SetUp() override {
    openTestWindow();
    onReshape(testWindowSize, testWindowSize);
  }
};

// Each test runs in a process of its own, so the first frame here is the process's first.
TEST_F(OnDisplay, DrawsFrameNAtAngleNMinusOneTenths) {
  for (int frame = 1; frame <= 30; ++frame) {
    onDisplay();
    // The teapot leaves the modelview matrix as it was drawn with.
    const Matrix expected = multiply(cameraView(), rotationAboutDiagonal((frame - 1) * 0.1));
    expectNear(readMatrix(GL_MODELVIEW_MATRIX), expected, 1e-5, "frame " + std::to_string(frame));
  }
}

TEST_F(OnDisplay, StoresTheLightTransformedByTheViewAlone) {
  const double h = std::sqrt(0.5);
  for (int frame = 1; frame <= 100; ++frame) {
    onDisplay();
    if (frame == 1 || frame == 100) {
      GLfloat position[4];
      glGetLightfv(GL_LIGHT0, GL_POSITION, position);
      EXPECT_NEAR(position[0], 1.0, 1e-6) << "frame " << frame;
      EXPECT_NEAR(position[1], -h, 1e-6) << "frame " << frame;
      EXPECT_NEAR(position[2], h, 1e-6) << "frame " << frame;
      EXPECT_EQ(position[3], 0.0f) << "frame " << frame;
    }
  }
  // The light is only for the shaders: fixed-function lighting stays off.
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
}

// --- the angle's update ---------------------------------------------------------------------

TEST(AdvanceRotation, StaysInRangeAndStepsEvenlyForever) {
  float angle = 0.0f;
  for (long step = 1; step <= 30'000'000; ++step) {
    const float next = advanceRotation(angle);
    ASSERT_GE(next, 0.0f) << "step " << step;
    ASSERT_LT(next, 360.0f) << "step " << step;
    double advance = static_cast<double>(next) - angle;
    if (advance < 0) {
      advance += 360.0;
    }
    ASSERT_NEAR(advance, 0.1, 1e-4) << "step " << step << " from " << angle;
    angle = next;
  }
}

// --- pictures -------------------------------------------------------------------------------

class Pictures : public testing::Test {
 protected:
  void SetUp() override {
    openTestWindow();
    onReshape(testWindowSize, testWindowSize);
  }
  static void installToonShaders() {
    ASSERT_EQ(chdir(LUMADEL_DATA_DIR), 0);
    testing::internal::CaptureStdout();
    buildShaderProgram();
    ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // Draws `count` frames and returns the last one as shown.
  static Picture drawFrames(int count) {
    for (int i = 0; i < count; ++i) {
      onDisplay();
    }
    return captureTestWindow();
  }
};

TEST_F(Pictures, ToonBandsFaceTheLightAsTheTeapotTurns) {
  installToonShaders();
  const Picture first = drawFrames(1);
  expectToonPicture(first, "frame 1");
  const Picture later = drawFrames(900);  // a quarter turn on
  expectToonPicture(later, "frame 901");
  EXPECT_GT(differingPixels(first, later), 0.01 * testWindowSize * testWindowSize);
}

// The first frame shows GLUT's teapot of size 1.0, unturned, from the camera at (0, 5, 5):
// its outline matches that of one drawn here by hand with the same view.
TEST_F(Pictures, DrawsTheTeapotAtSizeOne) {
  installToonShaders();
  const Picture frame = drawFrames(1);
  glUseProgramObjectARB(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  gluLookAt(0.0, 5.0, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  glutSolidTeapot(1.0);
  glutSwapBuffers();
  const Picture reference = captureTestWindow();

  long outlineDiffers = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    outlineDiffers += frame.pixels[i].isBlack() != reference.pixels[i].isBlack() ? 1 : 0;
  }
  const long coverage = measure(reference).coverage;
  ASSERT_GT(coverage, 0.05 * testWindowSize * testWindowSize);
  EXPECT_LT(outlineDiffers, 0.002 * coverage);
}

TEST_F(Pictures, WithoutAProgramTheTeapotIsUnlit) {
  // Fixed-function, lighting off: the teapot in the current colour, white, and nothing else.
  glUseProgramObjectARB(0);
  const PictureStats stats = measure(drawFrames(1));
  EXPECT_TRUE(stats.cornersBlack);
  EXPECT_GT(stats.coverage, 0.05 * testWindowSize * testWindowSize);
  ASSERT_EQ(stats.histogram.size(), 1u);
  EXPECT_EQ(stats.histogram.begin()->first, (Rgb{255, 255, 255}));
}

// The toon vertex shader takes the teapot's normals as unit length: a program that paints
// red wherever one is not shows none.
TEST_F(Pictures, TeapotNormalsAreUnitLength) {
  const char* vertex =
      "#version 110\n"
      "varying float off;\n"
      "void main() {\n"
      "  off = abs(length(gl_Normal) - 1.0) > 0.001 ? 1.0 : 0.0;\n"
      "  gl_Position = ftransform();\n"
      "}\n";
  const char* fragment =
      "#version 110\n"
      "varying float off;\n"
      "void main() { gl_FragColor = off > 0.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, "
      "1.0); }\n";
  const GLhandleARB program = glCreateProgramObjectARB();
  for (const auto& [type, source] :
       {std::pair{GL_VERTEX_SHADER_ARB, vertex}, std::pair{GL_FRAGMENT_SHADER_ARB, fragment}}) {
    const GLhandleARB shader = glCreateShaderObjectARB(type);
    const GLcharARB* text = source;
    glShaderSourceARB(shader, 1, &text, nullptr);
    glCompileShaderARB(shader);
    glAttachObjectARB(program, shader);
  }
  glLinkProgramARB(program);
  glUseProgramObjectARB(program);
  ASSERT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), program);
  for (int turn = 0; turn < 4; ++turn) {
    const PictureStats stats = measure(drawFrames(450));
    const Rgb blue{0, 0, 255}, red{255, 0, 0};
    EXPECT_GT(stats.histogram.count(blue), 0u);
    EXPECT_EQ(stats.histogram.count(red), 0u) << "after " << (turn + 1) * 450;
  }
}

}  // namespace
