// Test support: KDE Plasma's window manager on X11, kwin_x11 (Plasma's X11
// session, Debian 12's default Plasma), on a test's own X server, as a
// Plasma session runs it: Breeze's title bar and buttons around each
// window. It runs with its compositing off (Xvfb has no GPU for it), on a
// D-Bus session bus of its own, with a home in the test's scratch folder,
// so nothing is read from or written to the user's (x_window_manager.h).
#pragma once

#include "x_window_manager.h"

namespace support {

WindowManagerRecipe kwin_x11_recipe();

} // namespace support
