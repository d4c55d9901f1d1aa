// Steps of the shader pipeline that tests reach directly.
#pragma once

#include <GL/glew.h>

// Returns the whole file as a new NUL-terminated heap buffer that the caller frees with
// free(), or null when the file cannot be opened, holds nothing or cannot be buffered.
// A UTF-8 byte-order mark at the start is left out; a file of only the mark holds nothing.
char* loadTextFile(const char* path);

// Prints the info log of a shader or program object, followed by one newline, when the
// object has a log; prints nothing otherwise.
void reportInfoLog(GLhandleARB object);

// The objects that buildShaderProgram made: both shaders and the program, 0 before it ran.
struct ShaderObjects {
  GLhandleARB vertex;
  GLhandleARB fragment;
  GLhandleARB program;
};
ShaderObjects shaderObjects();
