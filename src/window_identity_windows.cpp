// On Windows the window takes the icon of the executable's resources, and the taskbar ties
// the window to its program by the executable: there is nothing to set.
#include "window_identity.h"

void setWindowIdentity() {}
