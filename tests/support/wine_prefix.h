// The Wine prefix that the Windows program runs in under the end-to-end tests.
#pragma once

#include <string>

// Gives this test process a Wine prefix of its own: a copy of the run's shared one (Wine's
// DLLs hard-linked), which `launcher` makes, and where Wine is ended and the copy removed
// when the process exits. Wine 10 leaves its own processes (wineserver, explorer.exe,
// services.exe) running after the program, holding this process's output open; in a shared
// prefix they would outlive every test but the last. Later calls do nothing.
void usePrivateWinePrefix(const std::string& launcher);
