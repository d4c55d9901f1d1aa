// The tests' own support (tests/support/): the reading of apitrace's dumps, a shell command's
// output and status, and the folders of shader pairs, which go also after a crash.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "apitrace_dump.h"
#include "child_process.h"
#include "cleanup.h"
#include "command_output.h"
#include "platform.h"
#include "shader_folder.h"

namespace fs = std::filesystem;

namespace {

// --- apitrace's dumps ---------------------------------------------------------------------

struct DumpCase {
  // Becomes the test's name suffix, so it has to be unique in its table and made of letters,
  // digits and underscores, as googletest demands of parameter names.
  const char* name;
  std::string dump;
  // The calls expected from the dump, in the dump's order; empty where no line counts as a call.
  std::vector<TracedCall> calls;
};

// googletest finds this overload by the argument's type and prints the case's name with it, where
// it would otherwise dump the struct's bytes.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

// Writes one line for each call with all four fields in it, so two lists compare as plain text: a
// difference in number, name, text or fake mark, a missing call or another order makes the strings
// differ, and a failure shows which line it is. Call 8 marked fake gives "8 [glViewport]
// glViewport(...) (fake)".
std::string describe(const std::vector<TracedCall>& calls) {
  std::string text;
  for (const TracedCall& call : calls) {
    text += std::to_string(call.number) + " [" + call.name + "] " + call.text +
            (call.fake ? " (fake)" : "") + "\n";
  }
  return text;
}

class ApitraceDump : public testing::TestWithParam<DumpCase> {};

TEST_P(ApitraceDump, GivesEachCallsNumberNameAndFirstLine) {
  EXPECT_EQ(describe(callsOfDump(GetParam().dump)), describe(GetParam().calls));
}

// Each case is a name, the dump's text and the calls it should give. In LinesShapedAlmostLikeACall
// only the last line counts: its number, 9876543210, is above 4294967295 and so needs more than 32
// bits, and it ends without a newline, so the end of the text must end a call too.
const DumpCase dumpCases[] = {
    {"OneCallALine",
     "20 glEnable(cap = GL_DEPTH_TEST)\n"
     "21 glClearColor(red = 0, green = 0, blue = 0, alpha = 1)\n",
     {{20, "glEnable", "glEnable(cap = GL_DEPTH_TEST)", false},
      {21, "glClearColor", "glClearColor(red = 0, green = 0, blue = 0, alpha = 1)", false}}},
    {"TheResultStaysInTheText",
     "1996 glCreateShaderObjectARB(shaderType = GL_VERTEX_SHADER) = 1\n",
     {{1996, "glCreateShaderObjectARB",
       "glCreateShaderObjectARB(shaderType = GL_VERTEX_SHADER) = 1", false}}},
    {"ACallApitraceMadeUpIsMarkedFake",
     "8 glViewport(x = 0, y = 0, width = 600, height = 600) // fake\n"
     "10 glXMakeContextCurrent(dpy = 0x5, draw = 2, read = 2, ctx = 0x6) = True\n",
     {{8, "glViewport", "glViewport(x = 0, y = 0, width = 600, height = 600)", true},
      {10, "glXMakeContextCurrent",
       "glXMakeContextCurrent(dpy = 0x5, draw = 2, read = 2, ctx = 0x6) = True", false}}},
    {"CommentsAndTheBlankLinesBetweenFramesAreNoCalls",
     "// process.name = \"/usr/bin/lumadel\"\n"
     "2112 glXSwapBuffers(dpy = 0x5, drawable = 2)\n"
     "\n"
     "2113 glClear(mask = GL_COLOR_BUFFER_BIT)\n",
     {{2112, "glXSwapBuffers", "glXSwapBuffers(dpy = 0x5, drawable = 2)", false},
      {2113, "glClear", "glClear(mask = GL_COLOR_BUFFER_BIT)", false}}},
    // A shader's source runs on over lines, each as the shader has it, a call's look too.
    {"LinesOfAStringArgumentAreNoCalls",
     "1996 glShaderSourceARB(shaderObj = 1, count = 1, string = &\"#version 110\n"
     "12 glEnable(cap = GL_BLEND)\n"
     "\n"
     "// a \\\"quoted\\\" word: 13 glDisable(cap = GL_BLEND)\n"
     "14 glDisable(cap = GL_BLEND)\n"
     "void main() {}\n"
     "\", length = NULL)\n"
     "1997 glCompileShaderARB(shaderObj = 1)\n",
     {{1996, "glShaderSourceARB",
       "glShaderSourceARB(shaderObj = 1, count = 1, string = &\"#version 110", false},
      {1997, "glCompileShaderARB", "glCompileShaderARB(shaderObj = 1)", false}}},
    // An escaped backslash before a quote leaves the quote to close the string.
    {"ABackslashAtAStringsEnd",
     "5 glShaderSourceARB(shaderObj = 2, count = 1, string = &\"a\\\\\n"
     "6 glEnable(cap = GL_BLEND)\n"
     "\\\\\", length = NULL)\n"
     "7 glCompileShaderARB(shaderObj = 2)\n",
     {{5, "glShaderSourceARB", "glShaderSourceARB(shaderObj = 2, count = 1, string = &\"a\\\\",
       false},
      {7, "glCompileShaderARB", "glCompileShaderARB(shaderObj = 2)", false}}},
    {"StringsThatCloseOnTheirLine",
     "3 glGetUniformLocationARB(programObj = 3, name = \"a\") = 0\n"
     "4 glGetUniformLocationARB(programObj = 3, name = \"b \\\"c\\\"\") = 1\n"
     "5 glUseProgramObjectARB(programObj = 3)\n",
     {{3, "glGetUniformLocationARB", "glGetUniformLocationARB(programObj = 3, name = \"a\") = 0",
       false},
      {4, "glGetUniformLocationARB",
       "glGetUniformLocationARB(programObj = 3, name = \"b \\\"c\\\"\") = 1", false},
      {5, "glUseProgramObjectARB", "glUseProgramObjectARB(programObj = 3)", false}}},
    {"LinesShapedAlmostLikeACall",
     "12 not a call\n"
     "12glEnable(cap = GL_BLEND)\n"
     "x12 glEnable(cap = GL_BLEND)\n"
     " 12 glEnable(cap = GL_BLEND)\n"
     "12 (cap = GL_BLEND)\n"
     "12 gl Enable(cap = GL_BLEND)\n"
     "12  glEnable(cap = GL_BLEND)\n"
     "12 glEnable\n"
     "9876543210 glXSwapBuffers(dpy = 0x5, drawable = 2)",
     {{9876543210, "glXSwapBuffers", "glXSwapBuffers(dpy = 0x5, drawable = 2)", false}}},
    {"NothingInAnEmptyDump", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Dumps, ApitraceDump, testing::ValuesIn(dumpCases),
                         [](const testing::TestParamInfo<DumpCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ApitraceDumpOfAFile, FailsTheTestWhereApitraceCannotReadIt) {
  const fs::path folder = temporaryDirectory("lumadel-dump");
  // Passes only if the statement raises exactly one non-fatal failure whose message contains
  // "none.trace". That failure is caught here and does not count against this test.
  EXPECT_NONFATAL_FAILURE(tracedCalls(folder / "none.trace"), "none.trace");
  removeNow(folder);
}

// --- a shell command's output -------------------------------------------------------------

struct CommandCase {
  const char* name;
  const char* command;
  // A std::string rather than a C string, since expected output may hold NUL bytes.
  std::string output;
  // The exit status from 0 to 255, or the negated signal number where a signal ended the command:
  // -9 for SIGKILL.
  int status;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandOutput : public testing::TestWithParam<CommandCase> {};

// resultOf reports a failing command as data, without failing the test, so output written before
// the failure can be checked along with the status.
TEST_P(CommandOutput, GivesTheBytesAndTheStatusAsTheyCame) {
  const CommandResult result = resultOf(GetParam().command);
  EXPECT_EQ(result.output, GetParam().output);
  EXPECT_EQ(result.status, GetParam().status);
}

// The same cases through outputOf, which has no status to return: with status 0 it must give the
// same bytes as resultOf, and with another it must raise one failure that names the command.
TEST_P(CommandOutput, FailsTheTestUnlessTheCommandSucceeds) {
  if (GetParam().status == 0) {
    EXPECT_EQ(outputOf(GetParam().command), GetParam().output);
  } else {
    EXPECT_NONFATAL_FAILURE(outputOf(GetParam().command), GetParam().command);
  }
}

// The NUL case passes its length, 5 for a, NUL, b, CR and LF, because a string built from the bare
// literal would stop at the NUL. The 300000 bytes are more than a Linux pipe holds by default
// (65536), so the output must be read while the command still writes. In EndedByASignal the shell
// kills itself through $$, after its "cut" is out. 127 is the shell's own status for a program it
// cannot find.
const CommandCase commandCases[] = {
    {"Text", "echo one; echo two", "one\ntwo\n", 0},
    {"BytesWithNulAndCrLf", "printf 'a\\000b\\r\\n'", std::string("a\0b\r\n", 5), 0},
    {"MoreThanOneRead", "head -c 300000 /dev/zero | tr '\\000' x", std::string(300000, 'x'), 0},
    {"NothingButStandardError", "echo elsewhere >&2", "", 0},
    {"OutputAndAFailure", "printf half; exit 3", "half", 3},
    {"TheHighestStatus", "exit 255", "", 255},
    {"EndedByASignal", "printf cut; kill -KILL $$", "cut", -SIGKILL},
    {"NoSuchProgram", "/nonexistent/lumadel-no-program 2>/dev/null", "", 127},
};

INSTANTIATE_TEST_SUITE_P(Commands, CommandOutput, testing::ValuesIn(commandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.name);
                         });

// --- folders of shader pairs --------------------------------------------------------------

struct FolderCase {
  const char* name;
  // The vertex shader, then the fragment shader; std::nullopt means that the file is not to exist,
  // which differs from an empty string, a file of no bytes.
  ShaderPair pair;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ShaderFolder : public testing::TestWithParam<FolderCase> {};

// What the folder holds: each file's bytes by name.
std::vector<std::pair<std::string, std::string>> filesIn(const fs::path& folder) {
  // A directory is listed in no particular order; the set sorts the names, so the result can be
  // compared with a fixed list.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : names) {
    files.emplace_back(name, contentsOf(folder / name));
  }
  return files;
}

TEST_P(ShaderFolder, HoldsThePairByTheProgramsNamesAndNothingElse) {
  const ShaderPair& pair = GetParam().pair;
  const fs::path folder = folderWithShaders("lumadel-pair", pair);
  // A second folder from the same prefix and pair, made while the first still exists, shows that
  // the names do not collide.
  const fs::path other = folderWithShaders("lumadel-pair", pair);
  EXPECT_NE(folder, other);
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  // rfind with position 0 looks only at the start, so a result of 0 means that the name begins
  // with the prefix.
  EXPECT_EQ(folder.filename().string().rfind("lumadel-pair-", 0), 0u) << folder;
  // Built in the order that filesIn returns, sorted by name: "toon-frag.txt" comes before
  // "toon-vert.txt".
  std::vector<std::pair<std::string, std::string>> expected;
  if (pair.fragment) {
    expected.emplace_back("toon-frag.txt", *pair.fragment);
  }
  if (pair.vertex) {
    expected.emplace_back("toon-vert.txt", *pair.vertex);
  }
  EXPECT_EQ(filesIn(folder), expected);
  EXPECT_EQ(filesIn(other), expected);
  removeNow(folder);
  removeNow(other);
  EXPECT_FALSE(fs::exists(folder));
}

// BytesAsTheyAre gives its lengths, since its vertex text holds a NUL: three bytes of a UTF-8 byte
// order mark, v, CR, LF, NUL and x make 8. A text-mode conversion or a stop at the NUL would show
// as a difference.
const FolderCase folderCases[] = {
    {"BothFiles", {"void main() {}\n", "void main() { gl_FragColor = vec4(1.0); }\n"}},
    {"BytesAsTheyAre", {std::string("\xef\xbb\xbfv\r\n\0x", 8), std::string("f\r\n", 3)}},
    {"EmptyFiles", {"", ""}},
    {"NoVertexFile", {std::nullopt, "f"}},
    {"NoFragmentFile", {"v", std::nullopt}},
    {"Neither", {std::nullopt, std::nullopt}},
};

INSTANTIATE_TEST_SUITE_P(Pairs, ShaderFolder, testing::ValuesIn(folderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ShippedShaders, AreTheFilesOfTheFolderGiven) {
  const fs::path data = LUMADEL_DATA_DIR;
  const ShaderPair pair = shippedShaders(data);
  EXPECT_EQ(pair.vertex, contentsOf(data / "toon-vert.txt"));
  EXPECT_EQ(pair.fragment, contentsOf(data / "toon-frag.txt"));
  // Guards against one file being read for both members, which the comparisons above would miss if
  // the two files were alike.
  EXPECT_NE(pair.vertex, pair.fragment);
}

TEST(ShippedShaders, FailTheTestWhereTheFolderHasNone) {
  const fs::path folder = temporaryDirectory("lumadel-no-pair");
  EXPECT_NONFATAL_FAILURE(shippedShaders(folder), folder.string());
  removeNow(folder);
}

TEST(ShippedShaders, BrokenVertexShaderIsTheShippedOneWithAStrayLineAfterIt) {
  const std::string shipped = *shippedShaders(LUMADEL_DATA_DIR).vertex;
  const std::string broken = brokenVertexShader(shipped);
  // Fatal, because front() and back() below need at least one character after the shipped text.
  ASSERT_GT(broken.size(), shipped.size());
  EXPECT_EQ(broken.compare(0, shipped.size(), shipped), 0);
  const std::string stray = broken.substr(shipped.size());
  EXPECT_EQ(stray.front(), '\n') << "the stray line would join the shipped one's last";
  EXPECT_EQ(stray.back(), '\n');
  EXPECT_NE(stray.find_first_not_of(" \n"), std::string::npos) << "nothing stray";
}

// Waits, up to a hang limit, for `path` to be removed: inotify tells when it goes.
bool waitForRemoval(const fs::path& path) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) {
    ADD_FAILURE() << "no inotify";
    return false;
  }
  bool removed = false;
  // The watch is set before any waiting, so a removal from here on is reported. If the path is
  // already gone, adding the watch fails with ENOENT, which counts as removed.
  if (inotify_add_watch(watch, path.c_str(), IN_DELETE_SELF) < 0) {
    removed = errno == ENOENT;
  }
  while (!removed) {
    pollfd entry{watch, POLLIN, 0};
    // The limit, in milliseconds, starts anew with each wait. A timeout gives 0 and an error -1;
    // both leave the loop with `removed` still false.
    if (poll(&entry, 1, static_cast<int>(hangSeconds * 1000)) <= 0) {
      break;
    }
    // Aligned for inotify_event, as the bytes are read in place through a pointer to that type.
    alignas(inotify_event) char events[4096];
    const ssize_t count = read(watch, events, sizeof events);
    // One read may return several events. If it fails, count is -1 and the loop does not run.
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // The kernel sends IN_IGNORED when it drops a watch, as it does once the watched folder is
      // deleted, so either flag tells that it is gone.
      removed = removed || (event->mask & (IN_DELETE_SELF | IN_IGNORED)) != 0;
      // Events vary in size: the fixed header is followed by `len` bytes of name, which is 0 for
      // an event about the watched folder itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return removed;
}

// Run again as its own child, this test makes a folder and is killed before it removes it.
constexpr char leftFolderVariable[] = "LUMADEL_TEST_LEAVE_SHADER_FOLDER";

// Runs in two roles. The parent starts this same binary, filtered to this one test, with
// leftFolderVariable set; the child sees the variable, makes the folder, prints its path and kills
// itself. The parent then waits for the folder to go.
TEST(ShaderFolderAfterACrash, GoesWhenTheProcessThatMadeItIsKilled) {
  if (std::getenv(leftFolderVariable) != nullptr) {
    const fs::path folder = folderWithShaders("lumadel-crashed", {"v", "f"});
    std::printf("%s\n", folder.c_str());
    // SIGKILL discards what stdio still buffers, so without the flush the parent might never read
    // the path.
    std::fflush(stdout);
    // SIGKILL cannot be caught and runs no exit handlers or destructors, so the child itself has
    // no chance to remove the folder.
    raise(SIGKILL);
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // The GTEST_ variables are given no value because the parent's own would disturb the child:
  // sharding could leave this test out of its run, and a report file could be written over the
  // parent's.
  ChildProcess run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name}, ".",
                   {{leftFolderVariable, "1"},
                    {"GTEST_OUTPUT", std::nullopt},
                    {"GTEST_REPEAT", std::nullopt},
                    {"GTEST_SHARD_INDEX", std::nullopt},
                    {"GTEST_TOTAL_SHARDS", std::nullopt},
                    {"GTEST_SHARD_STATUS_FILE", std::nullopt}});
  std::optional<std::string> made;
  // gtest's own lines come first; the folder's path is the line that names one.
  while ((made = run.readLine(hangSeconds)) && made->rfind('/', 0) != 0) {
  }
  ASSERT_TRUE(made) << "the child named no folder";
  // Confirms that the child died of the signal; after a normal exit, the folder's removal would
  // prove nothing about a crash.
  EXPECT_EQ(run.waitForExit(hangSeconds), -SIGKILL);
  const fs::path folder = *made;
  // Fatal, so that a path without the expected prefix is never handed to removeAtEnd below.
  ASSERT_EQ(folder.filename().string().rfind("lumadel-crashed-", 0), 0u) << folder;
  // Should it stay, this process removes it at its end: the test leaves nothing either way.
  removeAtEnd(folder);
  if (waitForRemoval(folder)) {
    // The folder is gone, so the removal registered above is withdrawn.
    forgetPath(folder);
  } else {
    ADD_FAILURE() << folder << " stayed after its process was killed";
  }
}

}  // namespace
