// Test support: private X servers and the X client side (find a window,
// read its pixels, send it real input through XTest).
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "image.h"
#include "picture.h"
#include "process.h"

namespace support {

// An Xvfb started with -displayfd, so parallel runs never pick the same
// display. Stopped (by its own pid) when it goes out of scope.
struct XServer {
    pid_t pid = -1;
    std::string display; // ":N"
};
XServer start_xvfb(const std::vector<std::string>& extra_args = {});
void stop_xvfb(XServer& server);

struct ScopedXServer {
    XServer server;
    explicit ScopedXServer(const std::vector<std::string>& extra_args = {})
        : server(start_xvfb(extra_args))
    {
    }
    ~ScopedXServer() { stop_xvfb(server); }
    ScopedXServer(const ScopedXServer&) = delete;
    ScopedXServer& operator=(const ScopedXServer&) = delete;
};

// The child runs on this X server, also where the test itself was started
// from a Wayland session (GLFW 3.4 prefers Wayland wherever it finds a
// compositor): DISPLAY, XDG_SESSION_TYPE=x11 and no WAYLAND_DISPLAY, in
// front of what the launch already sets.
void use_x_server(Launch& launch, const std::string& display);
// The same for this process itself.
void use_x_server_here(const std::string& display);

// The program under test: build/MarvolaSol, or the program that
// MARVOLA_PROGRAM names.
std::string program_path();
std::string source_dir();

// X client side. An X error on the connection is a failure of the running
// test; a connection lost to a dying server ends the test process, and with
// it every child it started.
Display* open_display(const std::string& display, double timeout_s = 10.0);
// The top-level window with this title, once mapped (inside its frame where
// a window manager runs); 0 after timeout_s.
Window find_window(Display* dpy, const char* title, double timeout_s);

// The program's window ("Marvola 2022") once it shows, and its first frame
// where asked for, focused; fails, with what the program said on standard
// error, when it ends before that or neither comes within timeout_s. A
// child that ended is reaped.
Window wait_for_window(Display* dpy, Child& child, Image* first_frame, double timeout_s);

Image grab(Display* dpy, Window window);
// Waits until the window shows something other than black.
Image grab_first_frame(Display* dpy, Window window, double timeout_s);

// A shot of a frame just presented, with the time its blade angle was
// computed: grabs until the picture has changed twice, and takes the time of
// the first change (the step that drew the second ran just before it), so
// the time is the frame's own however few frames a second the program gets.
// A picture that does not change within half a second, blades at rest, is
// taken as it is, with the time of the first grab.
picture::Shot shoot_fresh(Display* dpy, Window window);

// Real input through the XTest extension. Consecutive events are spaced a
// couple of milliseconds apart: GLFW drops a key press whose server timestamp
// equals the previous press of that key.
void focus(Display* dpy, Window window);
void key(Display* dpy, unsigned long keysym, bool press);
void tap_key(Display* dpy, unsigned long keysym);
void mouse_button(Display* dpy, Window window, unsigned button, bool press);
// A WM_DELETE_WINDOW request, as a window manager's close button sends.
void request_close(Display* dpy, Window window);

// The window's class (WM_CLASS), by which a desktop ties it to an entry;
// "" when it has none.
std::string window_class(Display* dpy, Window window);
// The class the installed desktop entry names (StartupWMClass), "" if none.
std::string desktop_entry_window_class();

} // namespace support
