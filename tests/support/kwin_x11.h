// Test support: KDE Plasma's window manager on X11, kwin_x11 (Plasma's X11
// session, Debian 12's default Plasma), on a test's own X server, as a
// Plasma session runs it: Breeze's title bar and buttons around each
// window. It runs with its compositing off (Xvfb has no GPU for it), on a
// D-Bus session bus of its own, with a home in the test's scratch folder,
// so nothing is read from or written to the user's.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "desktop.h"
#include "process.h"
#include "x_window_manager.h"

namespace support {

struct KwinX11 {
    SessionBus bus;
    Child process;
};

// Why kwin_x11 cannot run here (what it needs is missing); empty where it can.
std::string kwin_x11_unavailable();

// kwin_x11 on this display, managing windows when this returns.
KwinX11 start_kwin_x11(Display* dpy, const std::string& display, const std::string& scratch);
void stop_kwin_x11(KwinX11& kwin);

// kwin_x11 as a desktop (desktop.h), on an X server of its own.
DesktopKind kwin_x11_desktop();

} // namespace support
