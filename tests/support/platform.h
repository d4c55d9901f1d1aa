// What differs between Linux and Windows, and between X11 and Wayland, as the tests see the
// program, stated once: the line ends it prints, what text mode makes of a file, and where
// its window sits. Tests
// built for Windows, and end-to-end tests that run the Windows executable under Wine, hold
// the program to the Windows conventions.
#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32) || defined(LUMADEL_TARGET_WINDOWS)
constexpr bool targetIsWindows = true;
#else
constexpr bool targetIsWindows = false;
#endif

// Lines as the program prints them: its C runtime ends each in text mode's line end, CR LF
// on Windows.
std::string printed(const std::string& linesWithLf);

// What reading a file of these bytes in text mode gives: Windows turns CR LF into LF.
std::string textModeRead(const std::string& fileBytes);

// The file's bytes as they are, or nothing where it is missing.
std::string contentsOf(const std::filesystem::path& path);

// A new empty directory under `parent`, named from `prefix`.
std::filesystem::path freshDirectory(const std::filesystem::path& parent,
                                     const std::string& prefix);

// The limit of every wait for something that must happen (a line, a window, a frame, an
// end): only a hang reaches it, also on a machine many times slower than a usual one.
constexpr double hangSeconds = 300;

// The display the tests run the program on: Xvfb, or (LUMADEL_TEST_DISPLAY=weston) a
// Wayland compositor that the program reaches through XWayland.
enum class DisplayServer { Xvfb, Weston };
DisplayServer displayServer();

// How far right and down of the position the program asks for its window's drawing area
// sits: exactly there on X11; on Windows the position is the frame's, so the drawing area
// lies inside the frame's border and below its caption.
struct OffsetRange {
  int minX, maxX, minY, maxY;
};
constexpr OffsetRange drawingAreaOffset =
    targetIsWindows ? OffsetRange{1, 16, 16, 64} : OffsetRange{0, 0, 0, 0};

// Whether the window goes where the program asks. Under Wayland the compositor alone
// places windows, XWayland's included, and ignores the position asked for: Weston puts
// the program's window elsewhere than (100, 100). Its size still holds.
bool positionHonoured();
