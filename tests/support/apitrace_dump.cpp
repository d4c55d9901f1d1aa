// A call starts a line only outside a string argument: the dump escapes a quote within a
// string (\") and a backslash (\\), so the unescaped quotes of each line tell where strings
// open and close.
#include "apitrace_dump.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "command_output.h"

namespace {

// Whether a string argument is still open at the end of `line`, given whether one was at
// its start.
bool stringOpenAfter(const std::string& line, bool open) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (open && line[at] == '\\') {
      ++at;
    } else if (line[at] == '"') {
      open = !open;
    }
  }
  return open;
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

std::vector<TracedCall> callsOfDump(const std::string& dump) {
  std::vector<TracedCall> calls;
  std::istringstream in(dump);
  bool inString = false;
  for (std::string line; std::getline(in, line);) {
    const bool continued = inString;
    inString = stringOpenAfter(line, inString);
    if (continued) {
      continue;
    }
    // "NUMBER NAME(": digits, one space, a name, its argument list.
    const std::size_t space = line.find_first_not_of("0123456789");
    if (space == 0 || space == std::string::npos || line[space] != ' ') {
      continue;
    }
    const std::size_t open = line.find('(', space + 1);
    if (open == std::string::npos || open == space + 1 ||
        !std::all_of(line.begin() + static_cast<long>(space) + 1,
                     line.begin() + static_cast<long>(open), isNameCharacter)) {
      continue;
    }
    TracedCall call;
    call.number = std::stol(line.substr(0, space));
    call.name = line.substr(space + 1, open - space - 1);
    call.text = line.substr(space + 1);
    const std::string fakeMark = " // fake";
    if (call.text.size() >= fakeMark.size() &&
        call.text.compare(call.text.size() - fakeMark.size(), fakeMark.size(), fakeMark) == 0) {
      call.fake = true;
      call.text.erase(call.text.size() - fakeMark.size());
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<TracedCall> tracedCalls(const std::filesystem::path& file, long lastCall) {
  std::string command = "apitrace dump --color=never";
  if (lastCall >= 0) {
    command += " --calls=0-" + std::to_string(lastCall);
  }
  // Its warning on a trace still being written (an unexpected end of file) is no news.
  command += " '" + file.string() + "' 2>/dev/null";
  return callsOfDump(outputOf(command));
}
