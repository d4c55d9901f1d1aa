// The platform's conventions, decided at build time, and the display server, by
// LUMADEL_TEST_DISPLAY at run time.
#include "platform.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resuming after the inserted text keeps a replacement from being matched again: with "\n" to
  // "\r\n", "a\nb" matches at 1 and the search goes on at 3, past the new LF. `from` must not be
  // empty, or the loop would never end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string printed(const std::string& linesWithLf) {
  // Expects bare LFs: a line already ending in CR LF would come out as CR CR LF.
  return targetIsWindows ? replaceAll(linesWithLf, "\n", "\r\n") : linesWithLf;
}

std::string textModeRead(const std::string& fileBytes) {
  return targetIsWindows ? replaceAll(fileBytes, "\r\n", "\n") : fileBytes;
}

DisplayServer displayServer() {
  const char* chosen = std::getenv("LUMADEL_TEST_DISPLAY");
  // The null check comes first because a std::string cannot be built from null. Unset or any other
  // value means Xvfb.
  return chosen != nullptr && std::string(chosen) == "weston" ? DisplayServer::Weston
                                                              : DisplayServer::Xvfb;
}

bool positionHonoured() { return displayServer() == DisplayServer::Xvfb; }

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that did not open yields the end iterator at once, hence an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path freshDirectory(const std::filesystem::path& parent,
                                     const std::string& prefix) {
  auto stamp =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (;;) {
    const std::filesystem::path path = parent / (prefix + "-" + std::to_string(stamp++));
    std::error_code error;
    // False without an error means the directory already exists, so the next stamp is tried.
    if (std::filesystem::create_directory(path, error)) {
      return path;
    }
    if (error) {
      throw std::filesystem::filesystem_error("cannot make a test directory", path, error);
    }
  }
}
