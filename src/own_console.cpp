// The console of its own that Explorer gives the program: kept open after a failure.
#include "own_console.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// Explorer starts a console program in a new console, of which it is the only process; a
// Command Prompt or a script shares its own, and a pipe may leave the program none.
bool consoleIsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

void keepFailureOnScreen() {
  if (!consoleIsOwn()) return;
  // The longest path Windows has, in UTF-16 units.
  static wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return;
  // CreateProcessW may write into the command line it is given: a copy of this one.
  wchar_t* commandLine = _wcsdup(GetCommandLineW());
  if (commandLine == nullptr) return;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION run{};
  // The second run shares this console, so it is not the only one there and goes on.
  const bool started = CreateProcessW(path, commandLine, nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &run);
  std::free(commandLine);
  if (!started) return;  // then this process starts up itself, as without the check
  CloseHandle(run.hThread);
  WaitForSingleObject(run.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(run.hProcess, &status);
  CloseHandle(run.hProcess);
  if (status != 0) {
    std::printf("Lumadel ended with status %lu. Press Enter to close this window.\n",
                static_cast<unsigned long>(status));
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
  std::exit(static_cast<int>(status));
}
