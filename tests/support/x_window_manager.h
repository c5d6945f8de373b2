// Test support: an X11 desktop, a window manager on a test's own X server
// (Xfce's xfwm4, KDE Plasma's kwin_x11), as the desktops' X11 sessions run
// one: the program as built, drawn through X; input through XTest, pictures
// from the X server, and the window list and the window manager's controls
// through the messages a task bar and pagers use (EWMH, ICCCM).
#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "picture.h"
#include "process.h"

namespace support {

// A session bus of the test's own, each of its processes a child of the
// test (dbus-run-session would leave the bus running were it killed), its
// output in folder; its address, once it listens (a socket in /tmp).
struct SessionBus {
    Child process;
    std::string address; // "unix:path=/tmp/dbus-…,guid=…"
    std::string socket;  // the path in it
};
SessionBus start_session_bus(const std::string& scratch, const std::string& folder);
// Ended as a session ends it: it takes its socket away, which a killed bus
// leaves behind.
void stop_session_bus(SessionBus& bus);

// Whether a window manager has said that it runs (EWMH's check window).
bool window_manager_runs(Display* dpy);

// An X11 desktop's window manager, as its own file describes it: its name,
// the command that starts it and what it runs with besides, how long it
// may take to manage windows, and what it needs that may be missing.
struct WindowManagerRecipe {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    double start_timeout_s;
    std::vector<std::string> needs; // the commands it needs, itself among them
};
// Why it cannot run here (a command it needs is missing); empty where it can.
std::string window_manager_unavailable(const WindowManagerRecipe& recipe);

// The window manager running, with the session bus of its own it runs on.
struct WindowManager {
    SessionBus bus;
    Child process;
};
// It on this display, as a desktop's session starts it, with a home of its
// own in scratch (scratch/NAME-home, its settings' and caches' folders in
// it) and its output in scratch/NAME; once it manages windows, or a failure
// with what it said.
WindowManager start_window_manager(Display* dpy, const std::string& display,
                                   const std::string& scratch, const WindowManagerRecipe& recipe);
void stop_window_manager(WindowManager& manager);
// The desktop (desktop.h) of this window manager, on an X server of its own.
DesktopKind window_manager_desktop(const WindowManagerRecipe& recipe);

// A window manager on this display, managing windows when it returns; it
// ends with the last copy of what it returns.
using WindowManagerStart = std::function<std::shared_ptr<void>(
    Display* dpy, const std::string& display, const std::string& scratch)>;
// The desktop of the window manager that `start` starts, on an X server of
// its own (Xvfb's 1024 x 768 screen: X11 has no scale of its own).
Desktop x_desktop(const std::string& scratch, const WindowManagerStart& start);
// The display such a desktop runs on.
Display* display_of(const Desktop& desktop);
// The program's window on it, once started (0 before).
Window program_window_of(const Desktop& desktop);
// Its display's name (":N").
std::string display_name_of(const Desktop& desktop);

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
