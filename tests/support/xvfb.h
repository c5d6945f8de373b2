// Test support: private X servers, the program under test as a child
// process, and the X client side (find its window, read its pixels, send it
// real input through XTest).
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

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

// A child process with its standard output and error captured in files.
struct Child {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};

struct Launch {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env;   // NAME=VALUE, added to (or replacing) ours
    std::vector<std::string> unset; // names removed from the environment
    uid_t uid = 0;                  // run as this user when non-zero
};
Child spawn(const Launch& launch, const std::string& capture_dir);

// The exit status, 128 + signal for a signalled child, or -1 when it is still
// running after timeout_s seconds.
int wait_exit(const Child& child, double timeout_s);
// Ends a child that is still running (SIGKILL) and reaps it.
void kill_child(Child& child);
std::string read_file(const std::string& path);

// A run of the real program under test.
std::string program_path();
std::string source_dir();

// A fresh directory under the test temp root, removed by the caller with
// remove_tree (or left for inspection when a test fails).
std::string make_temp_dir(const std::string& name);
void remove_tree(const std::string& path);

// X client side.
Display* open_display(const std::string& display, double timeout_s = 10.0);
// The top-level window with this title, once mapped; 0 after timeout_s.
Window find_window(Display* dpy, const char* title, double timeout_s);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row 0 at the top
    uint32_t at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};
Image grab(Display* dpy, Window window);
// Waits until the window shows something other than black.
Image grab_first_frame(Display* dpy, Window window, double timeout_s);
bool save_ppm(const Image& image, const std::string& path);

// Real input through the XTest extension. Consecutive events are spaced a
// couple of milliseconds apart: GLFW drops a key press whose server timestamp
// equals the previous press of that key.
void focus(Display* dpy, Window window);
void key(Display* dpy, unsigned long keysym, bool press);
void tap_key(Display* dpy, unsigned long keysym);
void mouse_button(Display* dpy, Window window, unsigned button, bool press);
// A WM_DELETE_WINDOW request, as a window manager's close button sends.
void request_close(Display* dpy, Window window);

double now_seconds();
void sleep_seconds(double s);

} // namespace support
