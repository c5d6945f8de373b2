// Test support: Xfce's window manager, xfwm4, on a test's own X server, as an
// Xfce desktop runs it: it frames each top-level window with a title bar and
// buttons, and moves, maximizes, minimizes and closes windows its own way.
// It runs with its compositor off (Xvfb has no GL of its own for it), on a
// D-Bus session bus of its own (its settings come through xfconfd), with a home
// in the test's scratch folder, so nothing is read from or written to the
// user's.
#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"

namespace support {

struct Xfwm4 {
    Child bus;              // its session bus, which starts xfconfd on demand
    std::string bus_socket; // where the bus listens (a socket in /tmp)
    Child process;          // xfwm4
};

// Why xfwm4 cannot run here (what it needs is missing); empty where it can.
std::string xfwm4_unavailable();

// xfwm4 on this display, managing windows when this returns.
Xfwm4 start_xfwm4(Display* dpy, const std::string& display, const std::string& scratch);
void stop_xfwm4(Xfwm4& xfwm4);

// The window manager's own requests, as its title bar's buttons or a pager
// make them (wmctrl, through the EWMH messages to the root window).
void wm_close(const std::string& display, Window window, const std::string& scratch);
void wm_maximize(const std::string& display, Window window, const std::string& scratch);
void wm_minimize(Display* dpy, Window window);
void wm_restore(const std::string& display, Window window, const std::string& scratch);

// A window with turning blades minimized by the window manager, then
// restored, then minimized again (for a close while minimized): a shot
// before (once the blades are seen turning), what the program spent of a
// core over 3 s minimized (share_over(seconds)), and a shot once the
// restored window shows them turning again. Throws where the window does
// not leave the screen or come back to it within 10 s.
struct MinimizedAndRestored {
    picture::Shot before;
    double share = 0;
    picture::Shot after;
};
MinimizedAndRestored minimize_and_restore(Display* dpy, const std::string& display, Window window,
                                          const std::string& scratch,
                                          const std::function<picture::Shot()>& shoot,
                                          const std::function<double(double)>& share_over);

// A property of 32-bit values (at most 64) of a window, of this type
// (AnyPropertyType for any); empty where it has none.
std::vector<long> window_property(Display* dpy, Window window, const char* name, Atom type);

// Whether the window is shown (mapped and viewable), and the frame around
// it: its edges' widths as the window manager says them
// (_NET_FRAME_EXTENTS), all 0 where it gives none.
bool is_viewable(Display* dpy, Window window);
struct FrameExtents {
    long left = 0, right = 0, top = 0, bottom = 0;
};
FrameExtents frame_extents(Display* dpy, Window window);
// The window's size now.
void window_size(Display* dpy, Window window, int* width, int* height);

} // namespace support
