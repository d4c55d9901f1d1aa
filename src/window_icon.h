// The X11 window's icon, made at build time from the menu entry's icon pictures
// (cmake/window-icon.cmake): the value of _NET_WM_ICON, each size as its width, its height
// and its pixels row by row, 0xAARRGGBB.
#pragma once

extern const unsigned long windowIcon[];
extern const unsigned long windowIconLength;  // in values, not bytes
