// Folders holding a pair of the program's shader files, for the program or the shader check
// to run in: the shipped pair, a broken one, or one file left out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The texts of the two files, bytes as they are to be written; none where a file is left
// out.
struct ShaderPair {
  std::optional<std::string> vertex, fragment;
};

// The pair that `folder` holds (the data folder, or a build's copy of it).
ShaderPair shippedShaders(const std::filesystem::path& folder);

// A vertex shader that no GLSL compiler takes: `shipped` with a stray line after it.
std::string brokenVertexShader(const std::string& shipped);

// A new folder in the temp directory holding `pair` as toon-vert.txt and toon-frag.txt,
// removed when this process ends however it ends, unless the test has removed it with
// removeNow (cleanup.h).
std::filesystem::path folderWithShaders(const std::string& prefix, const ShaderPair& pair);
