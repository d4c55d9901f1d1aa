// Shader pipeline: reads both shader texts, compiles them, links the program, prints the
// GL's logs and installs the program for every frame to come.
#include "shader_program.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shader_program_internal.h"

namespace {

// Created once and never deleted: they live as long as the process.
GLhandleARB vertexShader = 0;
GLhandleARB fragmentShader = 0;
GLhandleARB shaderProgram = 0;

const char* const vertexShaderFile = "toon-vert.txt";
const char* const fragmentShaderFile = "toon-frag.txt";

// Windows editors start UTF-8 files with a byte-order mark. It says how the file is
// encoded, is no shader text, and no GLSL compiler takes it: it is left out, NUL and all
// moved up. Returns the length of what is left.
std::size_t dropByteOrderMark(char* text, std::size_t length) {
  const char mark[] = "\xEF\xBB\xBF";
  const std::size_t markLength = sizeof mark - 1;
  if (length < markLength || std::memcmp(text, mark, markLength) != 0) {
    return length;
  }
  std::memmove(text, text + markLength, length - markLength + 1);
  return length - markLength;
}

char* loadShaderText(const char* path) {
  char* text = loadTextFile(path);
  if (text == nullptr) {
    std::printf("Ne mogu ucitati datoteku %s\n", path);
  }
  return text;
}

}  // namespace

char* loadTextFile(const char* path) {
  std::FILE* file = std::fopen(path, "rt");
  if (file == nullptr) {
    return nullptr;
  }
  char* text = nullptr;
  // Only a regular file has a size to trust: a directory or a device opens too, and may
  // report any size at all (a directory on ext4 claims 2^63 - 1 bytes).
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  std::fseek(file, 0, SEEK_END);
  const long size = regular ? std::ftell(file) : -1;
  std::rewind(file);
  // A size that cannot be told (-1), an empty file, and one too big to index are all
  // "no text"; size + 1 is formed only once it is known not to overflow.
  if (size > 0 && static_cast<std::uintmax_t>(size) < SIZE_MAX) {
    const std::size_t capacity = static_cast<std::size_t>(size);
    text = static_cast<char*>(std::malloc(capacity + 1));
    if (text != nullptr) {
      // Text mode may shorten line ends, so the NUL goes after what was read.
      std::size_t count = std::fread(text, 1, capacity, file);
      text[count] = '\0';
      count = dropByteOrderMark(text, count);
      // Nothing read (or only the mark), or a failed read: no text.
      if (count == 0 || std::ferror(file) != 0) {
        std::free(text);
        text = nullptr;
      }
    }
  }
  std::fclose(file);
  return text;
}

bool shaderEntryPointsPresent() {
  return glCreateShaderObjectARB != nullptr && glShaderSourceARB != nullptr &&
         glCompileShaderARB != nullptr && glCreateProgramObjectARB != nullptr &&
         glAttachObjectARB != nullptr && glLinkProgramARB != nullptr &&
         glUseProgramObjectARB != nullptr && glGetObjectParameterivARB != nullptr &&
         glGetInfoLogARB != nullptr;
}

void reportInfoLog(GLhandleARB object) {
  GLint infologLength = 0;
  GLsizei charsWritten = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &infologLength);
  if (infologLength <= 0) {
    return;
  }
  auto* infoLog = static_cast<char*>(std::malloc(static_cast<std::size_t>(infologLength)));
  if (infoLog == nullptr) {
    return;
  }
  // Stays an empty string should the GL write nothing.
  infoLog[0] = '\0';
  glGetInfoLogARB(object, infologLength, &charsWritten, infoLog);
  std::printf("%s\n", infoLog);
  std::free(infoLog);
}

void buildShaderProgram() {
  vertexShader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  fragmentShader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);

  // A text that could not be loaded leaves its shader out: no source, compile, log or
  // attachment for it.
  char* vertexText = loadShaderText(vertexShaderFile);
  char* fragmentText = loadShaderText(fragmentShaderFile);
  const GLcharARB* vv = vertexText;
  const GLcharARB* ff = fragmentText;

  if (vv != nullptr) {
    glShaderSourceARB(vertexShader, 1, &vv, nullptr);
  }
  if (ff != nullptr) {
    glShaderSourceARB(fragmentShader, 1, &ff, nullptr);
  }
  if (vv != nullptr) {
    glCompileShaderARB(vertexShader);
  }
  if (ff != nullptr) {
    glCompileShaderARB(fragmentShader);
  }
  if (vv != nullptr) {
    reportInfoLog(vertexShader);
  }
  if (ff != nullptr) {
    reportInfoLog(fragmentShader);
  }

  shaderProgram = glCreateProgramObjectARB();
  if (vv != nullptr) {
    glAttachObjectARB(shaderProgram, vertexShader);
  }
  if (ff != nullptr) {
    glAttachObjectARB(shaderProgram, fragmentShader);
  }
  glLinkProgramARB(shaderProgram);
  reportInfoLog(shaderProgram);

  // Installed whatever the logs said: a program that did not link leaves the GL on its
  // fixed-function pipeline.
  glUseProgramObjectARB(shaderProgram);

  std::free(vertexText);
  std::free(fragmentText);
}

ShaderObjects shaderObjects() { return {vertexShader, fragmentShader, shaderProgram}; }
