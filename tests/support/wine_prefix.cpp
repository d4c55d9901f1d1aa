#include "wine_prefix.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleanup.h"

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
  FILE* output = popen(command.c_str(), "r");
  char line[4096] = "";
  if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr ||
      pclose(output) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
  prefix = line;
  prefix.erase(prefix.find_last_not_of('\n') + 1);
  setenv("LUMADEL_WINEPREFIX", prefix.c_str(), 1);
  // Wine's server and services leave the program's process group; they end with the
  // prefix, also when this process is killed.
  runAtEnd(endCommand());
  std::atexit(endPrefix);
}
