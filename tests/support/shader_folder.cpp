// The program reads its shaders by these names from its working directory.
#include "shader_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cleanup.h"

namespace fs = std::filesystem;

namespace {

const char* const vertexFile = "toon-vert.txt";
const char* const fragmentFile = "toon-frag.txt";

std::optional<std::string> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Keeps a missing file (nullopt) apart from an empty one (an empty string).
  if (!in) {
    return std::nullopt;
  }
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::optional<std::string>& bytes) {
  if (bytes) {
    // The temporary stream closes at the end of this statement, so the file is flushed before a
    // program is started on it.
    std::ofstream(path, std::ios::binary) << *bytes;
  }
}

}  // namespace

ShaderPair shippedShaders(const fs::path& folder) {
  const ShaderPair pair{bytesOf(folder / vertexFile), bytesOf(folder / fragmentFile)};
  // Tests presence, not content, and does not stop the test: the caller still gets the pair,
  // perhaps with a text missing.
  EXPECT_TRUE(pair.vertex && pair.fragment) << "no shipped shader pair in " << folder;
  return pair;
}

std::string brokenVertexShader(const std::string& shipped) {
  // The leading newline keeps the stray text off the shipped last line, which may lack a line end
  // or close with a // comment.
  return shipped + "\nthis is no declaration\n";
}

fs::path folderWithShaders(const std::string& prefix, const ShaderPair& pair) {
  const fs::path directory = temporaryDirectory(prefix);
  put(directory / vertexFile, pair.vertex);
  put(directory / fragmentFile, pair.fragment);
  return directory;
}
