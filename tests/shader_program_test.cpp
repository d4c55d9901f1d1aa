// The shader pipeline: reading shader texts, printing info logs, and building the program
// from whichever files the working directory holds.
#include "shader_program.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gl_window.h"
#include "platform.h"
#include "shader_program_internal.h"

namespace fs = std::filesystem;

// Every block that malloc hands out in this test starts full of '#', never of zeros, so a
// NUL left out or put in the wrong place shows as stale bytes. The link wraps malloc for
// this test's objects and the program's.
extern "C" {
void* __real_malloc(std::size_t size);
void* __wrap_malloc(std::size_t size) {
  void* block = __real_malloc(size);
  if (block != nullptr) {
    std::memset(block, '#', size);
  }
  return block;
}
}

namespace {

// A fresh, empty directory that is the working directory for the test's duration.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& parent = fs::temp_directory_path()) {
    path_ = freshDirectory(parent, "lumadel-test");
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  ~WorkingDirectory() {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  fs::path previous_;
};

// --- loadTextFile ---------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::optional<std::string> text;  // none: no text
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTextFile : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTextFile, ReturnsTheFileTextWithATerminatingNul) {
  const LoadCase& c = GetParam();
  WorkingDirectory dir;
  if (c.file) {
    dir.write("shader.txt", *c.file);
  }
  char* text = loadTextFile("shader.txt");
  if (!c.text) {
    EXPECT_EQ(text, nullptr);
  } else {
    ASSERT_NE(text, nullptr);
    // The NUL sits right after the last byte: nothing stale follows the text.
    EXPECT_EQ(std::strlen(text), c.text->size());
    EXPECT_EQ(std::string(text), *c.text);
  }
  std::free(text);
}

const std::string ordinary = "#version 110\nvoid main()\n{\n    gl_Position = ftransform();\n}\n";
const std::string mark = "\xEF\xBB\xBF";

// A UTF-8 byte-order mark is left out at the start of a file, and only there.
const LoadCase loadCases[] = {
    {"Ordinary", ordinary, ordinary},
    {"OneByte", "x", "x"},
    {"Empty", "", std::nullopt},
    {"Missing", std::nullopt, std::nullopt},
    {"ByteOrderMark", mark + ordinary, ordinary},
    {"ByteOrderMarkAndOneByte", mark + "x", "x"},
    {"OnlyTheByteOrderMark", mark, std::nullopt},
    {"TwoByteOrderMarks", mark + mark + "x", mark + "x"},
    {"ByteOrderMarkLater", "x" + mark + ordinary, "x" + mark + ordinary},
    {"PartOfAByteOrderMark", "\xEF\xBB" + ordinary, "\xEF\xBB" + ordinary},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadTextFile, testing::ValuesIn(loadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                           return info.param.name;
                         });

// Text mode turns each CR LF into LF on Windows, so the text is shorter than the file:
// the NUL must follow the last byte read, with nothing stale before it. Elsewhere text
// mode translates nothing and the CRs come back as they are.
TEST(LoadTextFileLineEnds, TextModeGivesThePlatformsLineEndsAndNothingStale) {
  const std::string file = "#version 110\r\nvoid main()\r\n{\r\n}\r\n";
  const std::string expected = targetIsWindows ? "#version 110\nvoid main()\n{\n}\n" : file;
  // As Notepad saves it too: with a byte-order mark before the CR LF text.
  for (const std::string& start : {std::string(), mark}) {
    WorkingDirectory dir;
    dir.write("shader.txt", start + file);
    char* text = loadTextFile("shader.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), expected.size());
    EXPECT_EQ(std::string(text), expected);
    std::free(text);
  }
}

// A directory may open for reading, and file systems differ in the size they report for
// one (ext4 2^63 - 1 bytes, tmpfs a small one): each kind at hand is tried. Under
// AddressSanitizer's default options an allocation of the claimed size fails the test.
TEST(LoadTextFileDirectory, ADirectoryGivesNoText) {
  for (const fs::path& parent :
       {fs::temp_directory_path(), fs::path("/dev/shm"), fs::path(LUMADEL_BUILD_DIR)}) {
    if (!fs::is_directory(parent)) {
      continue;
    }
    WorkingDirectory dir(parent);
    fs::create_directory(dir.path() / "shader.txt");
    EXPECT_EQ(loadTextFile("shader.txt"), nullptr) << "in " << parent;
  }
}

// --- reportInfoLog, against fake GL entry points ----------------------------------------

GLint fakeLogLength = 0;
std::string fakeLog;
GLsizei requestedLength = -1;

void GLAPIENTRY fakeGetObjectParameteriv(GLhandleARB, GLenum pname, GLint* params) {
  if (pname == GL_OBJECT_INFO_LOG_LENGTH_ARB) {
    *params = fakeLogLength;
  }
}

// Writes as a GL does: at most maxLength bytes, the NUL included.
void GLAPIENTRY fakeGetInfoLog(GLhandleARB, GLsizei maxLength, GLsizei* length,
                               GLcharARB* infoLog) {
  requestedLength = maxLength;
  const std::size_t count = std::min(fakeLog.size(), static_cast<std::size_t>(maxLength - 1));
  std::memcpy(infoLog, fakeLog.data(), count);
  infoLog[count] = '\0';
  *length = static_cast<GLsizei>(count);
}

struct LogCase {
  const char* name;
  GLint length;  // as the GL reports it, the NUL included
  const char* log;
  const char* printed;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class ReportInfoLog : public testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override {
    glGetObjectParameterivARB = fakeGetObjectParameteriv;
    glGetInfoLogARB = fakeGetInfoLog;
    requestedLength = -1;
  }
};

TEST_P(ReportInfoLog, PrintsTheLogAndOneNewline) {
  const LogCase& c = GetParam();
  fakeLogLength = c.length;
  fakeLog = c.log;
  testing::internal::CaptureStdout();
  reportInfoLog(7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  // The log is fetched only when there is one, into a buffer of exactly its length.
  EXPECT_EQ(requestedLength, c.length > 0 ? c.length : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportInfoLog,
    testing::Values(LogCase{"NoLog", 0, "", ""}, LogCase{"NegativeLength", -5, "", ""},
                    LogCase{"OnlyTheNul", 1, "", "\n"},
                    LogCase{"OneLine", 15, "0:1(1): error", "0:1(1): error\n"},
                    LogCase{"SeveralLines", 13, "line 1\nline2", "line 1\nline2\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

// --- buildShaderProgram, against fake GL entry points that record each call -------------

std::vector<std::string> calls;
std::vector<std::string> sources;

std::string callName(const char* verb, GLhandleARB object) {
  return std::string(verb) + " " + std::to_string(object);
}

// Handles as a GL would hand them out: vertex 1, fragment 2, program 3.
GLhandleARB GLAPIENTRY fakeCreateShader(GLenum type) {
  calls.push_back(type == GL_VERTEX_SHADER_ARB ? "create vertex" : "create fragment");
  return type == GL_VERTEX_SHADER_ARB ? 1 : 2;
}
void GLAPIENTRY fakeShaderSource(GLhandleARB shader, GLsizei count, const GLcharARB** strings,
                                 const GLint* lengths) {
  calls.push_back(callName("source", shader));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(lengths, nullptr);
  ASSERT_NE(strings[0], nullptr);
  sources.emplace_back(strings[0]);
}
void GLAPIENTRY fakeCompileShader(GLhandleARB shader) {
  calls.push_back(callName("compile", shader));
}
GLhandleARB GLAPIENTRY fakeCreateProgram() {
  calls.emplace_back("create program");
  return 3;
}
void GLAPIENTRY fakeAttachObject(GLhandleARB program, GLhandleARB shader) {
  calls.push_back(callName("attach", program) + " " + std::to_string(shader));
}
void GLAPIENTRY fakeLinkProgram(GLhandleARB program) { calls.push_back(callName("link", program)); }
void GLAPIENTRY fakeUseProgram(GLhandleARB program) { calls.push_back(callName("use", program)); }
void GLAPIENTRY recordLogLength(GLhandleARB object, GLenum pname, GLint* params) {
  calls.push_back(callName("log", object));
  // Each object's log names it, so the printed order shows the order of the reports.
  *params = pname == GL_OBJECT_INFO_LOG_LENGTH_ARB ? 6 : 0;
}
void GLAPIENTRY fakeObjectLog(GLhandleARB object, GLsizei maxLength, GLsizei* length,
                              GLcharARB* infoLog) {
  std::snprintf(infoLog, static_cast<std::size_t>(maxLength), "log %u", object);
  *length = maxLength - 1;
}

struct BuildCase {
  const char* name;
  const char* vertexBytes;  // null: no file; "": an empty one
  const char* fragmentBytes;
  const char* printed;
  std::vector<std::string> calls;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildShaderProgram : public testing::TestWithParam<BuildCase> {
 protected:
  void SetUp() override {
    glCreateShaderObjectARB = fakeCreateShader;
    glShaderSourceARB = fakeShaderSource;
    glCompileShaderARB = fakeCompileShader;
    glCreateProgramObjectARB = fakeCreateProgram;
    glAttachObjectARB = fakeAttachObject;
    glLinkProgramARB = fakeLinkProgram;
    glUseProgramObjectARB = fakeUseProgram;
    glGetObjectParameterivARB = recordLogLength;
    glGetInfoLogARB = fakeObjectLog;
    calls.clear();
    sources.clear();
  }
};

TEST_P(BuildShaderProgram, LeavesOutAShaderWhoseFileGivesNoText) {
  const BuildCase& c = GetParam();
  WorkingDirectory dir;
  std::vector<std::string> expectedSources;
  for (const auto& [name, bytes] :
       {std::pair{"toon-vert.txt", c.vertexBytes}, std::pair{"toon-frag.txt", c.fragmentBytes}}) {
    if (bytes != nullptr) {
      dir.write(name, bytes);
    }
    if (bytes != nullptr && *bytes != '\0') {
      expectedSources.push_back(textModeRead(bytes));
    }
  }
  testing::internal::CaptureStdout();
  buildShaderProgram();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(sources, expectedSources);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildShaderProgram,
    testing::Values(BuildCase{"BothFiles",
                              "vertex text\r\n",
                              "fragment text\n",
                              "log 1\nlog 2\nlog 3\n",
                              {"create vertex", "create fragment", "source 1", "source 2",
                               "compile 1", "compile 2", "log 1", "log 2", "create program",
                               "attach 3 1", "attach 3 2", "link 3", "log 3", "use 3"}},
                    BuildCase{"NoVertexFile",
                              nullptr,
                              "fragment text\n",
                              "Ne mogu ucitati datoteku toon-vert.txt\nlog 2\nlog 3\n",
                              {"create vertex", "create fragment", "source 2", "compile 2", "log 2",
                               "create program", "attach 3 2", "link 3", "log 3", "use 3"}},
                    BuildCase{"EmptyFragmentFile",
                              "vertex text\n",
                              "",
                              "Ne mogu ucitati datoteku toon-frag.txt\nlog 1\nlog 3\n",
                              {"create vertex", "create fragment", "source 1", "compile 1", "log 1",
                               "create program", "attach 3 1", "link 3", "log 3", "use 3"}},
                    BuildCase{"NeitherFile",
                              nullptr,
                              nullptr,
                              "Ne mogu ucitati datoteku toon-vert.txt\n"
                              "Ne mogu ucitati datoteku toon-frag.txt\nlog 3\n",
                              {"create vertex", "create fragment", "create program", "link 3",
                               "log 3", "use 3"}}),
    [](const testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

// --- buildShaderProgram on the real driver ------------------------------------------------

TEST(ShippedShaders, CompileAndLinkCleanlyAndAreInstalled) {
  openTestWindow();
  fs::current_path(LUMADEL_DATA_DIR);
  testing::internal::CaptureStdout();
  buildShaderProgram();
  // The driver has nothing to say about them: no error, no warning.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const GLhandleARB program = glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
  ASSERT_NE(program, 0u);
  GLint linked = 0, attached = 0;
  glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  glGetObjectParameterivARB(program, GL_OBJECT_ATTACHED_OBJECTS_ARB, &attached);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_EQ(attached, 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
