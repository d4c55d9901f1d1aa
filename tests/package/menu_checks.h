// What a start from the menu entry must show, as menu_session.py wrote it down: the checks
// that the package test in a fresh system and the installed package's own test share.
#pragma once

#include <filesystem>
#include <string>

// menu_session.py closing's folder: started from the menu, the program runs in a terminal
// titled apart from its window (a taskbar shows both) and draws the toon teapot; when its
// window is closed, the terminal goes with it, having shown no prompt. `server` says how the
// display's server fared, shown with a failure.
void expectClosingMenuSession(const std::filesystem::path& closing, const std::string& server);
