// The Windows program's console: started in a console of its own (as Explorer starts it), a
// failed run's lines stay on screen with the status until Enter, and a normal end closes
// at once; started in a shared console or with none (a Command Prompt, a script, a pipe), it
// ends at once with the same status and output as ever. The program runs on this test's
// display; the failures' tests run where Mesa hides the fragment shader extension
// (MESA_EXTENSION_OVERRIDE, set for them by the build), so that it ends without GLSL.
#include <windows.h>
// clang-format off: tlhelp32.h needs windows.h before it.
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace {

// The program under test as Windows names it: Wine shows the Linux root as drive Z:.
std::wstring programPath() {
  std::string path = LUMADEL_EXECUTABLE;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

const DWORD hangMilliseconds = static_cast<DWORD>(hangSeconds * 1000);

// The program, started with these creation flags and standard handles (none: the console's).
struct ProgramRun {
  PROCESS_INFORMATION process{};
  bool started = false;

  ProgramRun(DWORD flags, HANDLE output) {
    std::wstring commandLine = L"\"" + programPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = output;  // a pipe that never gives a line: waiting for one hangs
      startup.hStdOutput = output;
      startup.hStdError = output;
    }
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr,
                             flags, nullptr, nullptr, &startup, &process);
  }
  ~ProgramRun() {
    if (!started) return;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, hangMilliseconds);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  bool ended(DWORD milliseconds) const {
    return WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0;
  }
  DWORD status() const {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }
};

// The text of the console this test is attached to, its rows one after another.
std::string screenText() {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return "";
  CONSOLE_SCREEN_BUFFER_INFO info;
  std::string text;
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    const DWORD size = static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y;
    std::wstring cells(size, L' ');
    DWORD read = 0;
    if (ReadConsoleOutputCharacterW(screen, cells.data(), size, COORD{0, 0}, &read)) {
      for (DWORD i = 0; i < read; ++i) text += cells[i] < 128 ? static_cast<char>(cells[i]) : '?';
    }
  }
  CloseHandle(screen);
  return text;
}

// Waits until the attached console shows `words`; false when only a hang would keep it.
bool waitForScreen(const std::string& words) {
  for (DWORD waited = 0; waited < hangMilliseconds; waited += 20) {
    if (screenText().find(words) != std::string::npos) return true;
    Sleep(20);
  }
  return false;
}

// Presses Enter in the attached console.
void pressEnter() {
  HANDLE keyboard =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(keyboard, INVALID_HANDLE_VALUE);
  INPUT_RECORD keys[2]{};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleInputW(keyboard, keys, 2, &written));
  CloseHandle(keyboard);
}

// The process id of the program's second run, which a process started; 0 while there is
// none (Wine starts a conhost.exe for a new console too).
DWORD secondRun(DWORD processId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == processId && lstrcmpiW(entry.szExeFile, L"lumadel.exe") == 0)
      found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

// Waits for the program's second run; 0 when the first ended without one.
DWORD waitForSecondRun(const ProgramRun& run) {
  DWORD second = 0;
  for (DWORD waited = 0; second == 0 && !run.ended(0) && waited < hangMilliseconds; waited += 20) {
    second = secondRun(run.process.dwProcessId);
    if (second == 0) Sleep(20);
  }
  return second;
}

// The top-level window titled "Lumadel" of one process: other tests' programs share Wine's
// desktop, and their windows bear the same title.
HWND windowOf(DWORD processId) {
  struct Search {
    DWORD processId;
    HWND found;
  } search{processId, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t title[16] = L"";
        GetWindowTextW(window, title, 16);
        if (owner == s->processId && lstrcmpW(title, L"Lumadel") == 0) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Attaches this test to the console of a process, for as long as it lives.
struct AttachedConsole {
  bool attached = false;
  explicit AttachedConsole(DWORD processId) {
    FreeConsole();
    for (DWORD waited = 0; !attached && waited < hangMilliseconds; waited += 20) {
      attached = AttachConsole(processId);
      if (!attached) Sleep(20);
    }
  }
  ~AttachedConsole() { FreeConsole(); }
};

const char* const failureLine = "Nema podrske za GLSL";
const char* const pauseLine = "Lumadel ended with status 1. Press Enter to close this window.";

TEST(FailureInOwnConsole, StaysOnScreenWithItsStatusUntilEnter) {
  const ProgramRun run(CREATE_NEW_CONSOLE, nullptr);
  ASSERT_TRUE(run.started) << GetLastError();
  // The program looks whether its console is its own before it runs itself again: this
  // test, attached to it, would make it shared. So it attaches only once that run is there.
  ASSERT_NE(waitForSecondRun(run), 0u) << "it did not run itself again in the console of its own";
  const AttachedConsole console(run.process.dwProcessId);
  ASSERT_TRUE(console.attached) << GetLastError();
  ASSERT_TRUE(waitForScreen(pauseLine)) << "the console shows:\n" << screenText();
  const std::string screen = screenText();
  const std::size_t failure = screen.find(failureLine);
  EXPECT_NE(failure, std::string::npos) << screen;
  EXPECT_LT(failure, screen.find(pauseLine)) << screen;
  // It says it waits, so it must still be there, until Enter.
  EXPECT_FALSE(run.ended(0)) << "it ended without waiting for Enter";
  pressEnter();
  ASSERT_TRUE(run.ended(hangMilliseconds)) << "Enter did not end it";
  EXPECT_EQ(run.status(), 1u);
}

// The same failure in a console that another program shares, or with a pipe for its output:
// the lines as ever, no pause, the same status.
TEST(FailureElsewhere, EndsAtOnceWithTheSameStatusAndOutput) {
  // A console of this test's, shared with the program as a Command Prompt shares its own.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  {
    const ProgramRun run(0, nullptr);
    ASSERT_TRUE(run.started) << GetLastError();
    ASSERT_TRUE(run.ended(hangMilliseconds)) << "it waits in a shared console:\n" << screenText();
    EXPECT_EQ(run.status(), 1u);
    const std::string screen = screenText();
    EXPECT_NE(screen.find(failureLine), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Press Enter"), std::string::npos) << screen;
  }
  FreeConsole();

  // No console, its output into a pipe.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::string output;
  {
    const ProgramRun run(DETACHED_PROCESS, writeEnd);
    CloseHandle(writeEnd);
    ASSERT_TRUE(run.started) << GetLastError();
    ASSERT_TRUE(run.ended(hangMilliseconds)) << "it waits with a pipe for its output";
    EXPECT_EQ(run.status(), 1u);
    char buffer[4096];
    DWORD got = 0;
    // The program was the pipe's only writer: reading ends when its lines are all in.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
      output.append(buffer, got);
  }
  CloseHandle(readEnd);
  EXPECT_NE(output.find(printed(std::string(failureLine) + "\n")), std::string::npos) << output;
  EXPECT_EQ(output.find("Press Enter"), std::string::npos) << output;
}

// A normal end (the window closed) closes the console at once, with status 0.
TEST(NormalEndInOwnConsole, ClosesAtOnce) {
  const ProgramRun run(CREATE_NEW_CONSOLE, nullptr);
  ASSERT_TRUE(run.started) << GetLastError();
  const DWORD second = waitForSecondRun(run);
  ASSERT_NE(second, 0u) << "it did not run itself again in the console of its own";
  HWND window = nullptr;
  for (DWORD waited = 0; window == nullptr && waited < hangMilliseconds; waited += 20) {
    window = windowOf(second);
    if (window == nullptr) Sleep(20);
  }
  ASSERT_NE(window, nullptr) << "no window titled Lumadel";
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.ended(hangMilliseconds)) << "it waits after a normal end";
  EXPECT_EQ(run.status(), 0u);
}

}  // namespace
