// Test support: Xfce's window manager, xfwm4, on a test's own X server, as an
// Xfce desktop runs it: it frames each top-level window with a title bar and
// buttons, and moves, maximizes, minimizes and closes windows its own way.
// It runs with its compositor off (Xvfb has no GL of its own for it), on a
// D-Bus session bus of its own (its settings come through xfconfd), with a
// home in the test's scratch folder, so nothing is read from or written to
// the user's (x_window_manager.h).
#pragma once

#include "x_window_manager.h"

namespace support {

WindowManagerRecipe xfwm4_recipe();

} // namespace support
