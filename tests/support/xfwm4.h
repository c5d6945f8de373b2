// Test support: Xfce's window manager, xfwm4, on a test's own X server, as an
// Xfce desktop runs it: it frames each top-level window with a title bar and
// buttons, and moves, maximizes, minimizes and closes windows its own way.
// It runs with its compositor off (Xvfb has no GL of its own for it), on a
// D-Bus session bus of its own (its settings come through xfconfd), with a home
// in the test's scratch folder, so nothing is read from or written to the
// user's.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "desktop.h"
#include "process.h"
#include "x_window_manager.h"

namespace support {

struct Xfwm4 {
    SessionBus bus; // which starts xfconfd on demand
    Child process;
};

// Why xfwm4 cannot run here (what it needs is missing); empty where it can.
std::string xfwm4_unavailable();

// xfwm4 on this display, managing windows when this returns.
Xfwm4 start_xfwm4(Display* dpy, const std::string& display, const std::string& scratch);
void stop_xfwm4(Xfwm4& xfwm4);

// xfwm4 as a desktop (desktop.h), on an X server of its own.
DesktopKind xfwm4_desktop();

} // namespace support
