// Scene callbacks: a fixed camera looking at GLUT's teapot, which turns a tenth of a
// degree about (1, 1, 1) every frame under a directional light 0 that the shaders read.
#include "scene.h"

#include <GL/glew.h>

#include <GL/glut.h>

#include "scene_internal.h"

namespace {

// Degrees, in [0, 360); the angle the next frame is drawn at.
float rotationAngle = 0.0f;

// Directional (w = 0) light along (1, 0, 1), in world coordinates.
const GLfloat lightPosition[] = {1.0f, 0.0f, 1.0f, 0.0f};

const double fieldOfViewDegrees = 45.0;
const double nearPlane = 1.0;
const double farPlane = 100.0;
const double rotationStepDegrees = 0.1;

}  // namespace

float advanceRotation(float angleDegrees) {
  // The sum is formed in double and stored as float; one subtraction brings it back
  // into range, since a step is far smaller than a turn.
  float next = static_cast<float>(angleDegrees + rotationStepDegrees);
  if (next >= 360.0f) {
    next -= 360.0f;
  }
  return next;
}

void onReshape(int width, int height) {
  if (height <= 0) {
    height = 1;
  }
  const float aspect = static_cast<float>(width * 1.0 / height);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(0, 0, width, height);
  gluPerspective(fieldOfViewDegrees, aspect, nearPlane, farPlane);
  // Left selected for onDisplay, which loads its own identity.
  glMatrixMode(GL_MODELVIEW);
}

void onDisplay() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  gluLookAt(0.0, 5.0, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  // Placed after the view and before the model's turn: the GL stores it in eye
  // coordinates, fixed in the scene while the teapot turns under it.
  glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
  glRotatef(rotationAngle, 1.0f, 1.0f, 1.0f);
  glutSolidTeapot(1.0);
  rotationAngle = advanceRotation(rotationAngle);
  glutSwapBuffers();
}
