// What a test process leaves behind if it ends without cleaning up (a crash, an abort, or
// ctest's timeout killing it): a helper process, started on first use, waits for this
// process to end by any means and then kills the process groups and removes the paths
// still registered with it. What the test cleans up itself it withdraws again, so that the
// helper never touches a group or a path that has since gone to someone else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// The process group `group` is killed (SIGKILL) when this process ends.
void killGroupAtEnd(pid_t group);
void forgetGroup(pid_t group);

// The file or folder is removed, with all it holds, when this process ends.
void removeAtEnd(const std::filesystem::path& path);
void forgetPath(const std::filesystem::path& path);

// A new empty folder in the temp directory, removed when this process ends unless the
// test has removed it with removeNow.
std::filesystem::path temporaryDirectory(const std::string& prefix);
void removeNow(const std::filesystem::path& path);

// The shell command runs, after the kills and before the removals, when this process ends.
void runAtEnd(const std::string& command);
void forgetCommand(const std::string& command);

// Whether a process of the group runs: one that has ended, but that its parent has not
// reaped yet, no longer holds a file or socket, and the machine's init may reap the
// orphaned ones of a server seconds later.
bool groupRunning(pid_t group);

// In a child between fork and exec: into a process group of its own, which the test can
// kill whole, and killed when this process dies.
void detachChild();

// Two defences keep a killed test's processes from staying: the death signal that
// detachChild sets, and the helper's kill of the registered groups. Each covers for the
// other; to show that each holds alone, LUMADEL_TEST_ONLY_DEFENCE=death-signal or
// =group-kill leaves the other one out. Unset or empty, both are in force.
bool defenceInForce(const std::string& name);
