// The prefix is a copy that the launcher makes and names; the launcher ends Wine in it and
// removes it again, at this process's exit or, after a crash, through the cleanup helper.
#include "wine_prefix.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleanup.h"
#include "command_output.h"

namespace {

std::string launcherPath;
std::string prefix;

std::string endCommand() { return "'" + launcherPath + "' --end-prefix '" + prefix + "'"; }

// At exit: Wine ended and the copy removed, with Wine's server folder. What stays fails the
// test process; the cleanup helper still does its part.
void endPrefix() {
  const std::string command = endCommand();
  const bool ended = std::system(command.c_str()) == 0;
  forgetCommand(command);
  if (!ended) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace

void usePrivateWinePrefix(const std::string& launcher) {
  if (!prefix.empty()) {
    return;
  }
  launcherPath = launcher;
  const std::string command = "'" + launcher + "' --private-prefix";
  // The prefix's path, on the first line.
  const CommandResult made = resultOf(command);
  prefix = made.output.substr(0, made.output.find('\n'));
  if (made.status != 0 || prefix.empty()) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
  setenv("LUMADEL_WINEPREFIX", prefix.c_str(), 1);
  // Wine's server and services leave the program's process group; they end with the
  // prefix, also when this process is killed.
  runAtEnd(endCommand());
  std::atexit(endPrefix);
}
