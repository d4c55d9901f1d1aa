// The window's identity on the desktop: the class that its menu entry names and its icon,
// by which docks and task switchers tie the window to the entry.
#pragma once

// Gives the current GLUT window its class and its icon where the window system keeps them
// on the window. A display that refuses either leaves the window as it was; nothing is
// printed.
void setWindowIdentity();
