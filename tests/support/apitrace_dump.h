// The calls of an apitrace trace, as `apitrace dump` prints them, for the tests that record
// the program and read back what it called.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TracedCall {
  long number = 0;   // the call's number in the trace
  std::string name;  // the function called: "glEnable"
  // The call's first line after its number: "glEnable(cap = GL_DEPTH_TEST)", its result
  // (" = 1") included; a string argument that runs on over lines is cut at the first.
  std::string text;
  bool fake = false;  // made up by apitrace to set up a replay, not called by the program
};

// The calls of dump text: one a line ("12 glEnable(cap = GL_DEPTH_TEST)"), where a string
// argument (a shader's source) may run on over further lines, any of which may look like a
// call; lines of comments and blank lines between frames are none.
std::vector<TracedCall> callsOfDump(const std::string& dump);

// The calls of the trace in `file` up to call `lastCall` (all where it is negative), also of
// one still being written: apitrace reads it to its last whole chunk. Fails the test unless
// apitrace reads the file.
std::vector<TracedCall> tracedCalls(const std::filesystem::path& file, long lastCall = -1);
