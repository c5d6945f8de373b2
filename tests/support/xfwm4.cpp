#include "xfwm4.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace support {

namespace {

// Whether a window manager has said that it runs (EWMH's check window).
bool managed(Display* dpy)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &left, &data) == Success &&
        count == 1;
    XFree(data);
    return found;
}

std::string window_id(Window window)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    return id;
}

void wmctrl(const std::string& display, const std::vector<std::string>& args,
            const std::string& scratch)
{
    std::vector<std::string> argv{"wmctrl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun run = run_tool(argv, scratch, {"DISPLAY=" + display}, 20.0);
    if (run.status != 0)
        throw std::runtime_error("wmctrl failed: " + run.err);
}

} // namespace

Xfwm4 start_xfwm4(Display* dpy, const std::string& display, const std::string& scratch)
{
    const std::string home = scratch + "/xfwm4-home";
    mkdir(home.c_str(), 0700);
    mkdir((scratch + "/xfwm4").c_str(), 0755);
    Launch launch{{"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"},
                  scratch};
    launch.unset = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"};
    // No accessibility bus either, which GTK would start.
    launch.env = {"DISPLAY=" + display,
                  "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/config",
                  "XDG_CACHE_HOME=" + home + "/cache",
                  "XDG_DATA_HOME=" + home + "/data",
                  "XDG_RUNTIME_DIR=" + home,
                  "NO_AT_BRIDGE=1"};
    Xfwm4 xfwm4{spawn(launch, scratch + "/xfwm4")};
    const bool up =
        wait_until([&] { return managed(dpy) || wait_exit(xfwm4.process, 0.0) >= 0; }, 20.0);
    if (!up || !managed(dpy)) {
        const std::string said = read_file(xfwm4.process.err_path);
        kill_child(xfwm4.process);
        throw std::runtime_error("xfwm4 did not start: " + said);
    }
    return xfwm4;
}

void stop_xfwm4(Xfwm4& xfwm4)
{
    kill_child(xfwm4.process);
}

void wm_close(const std::string& display, Window window, const std::string& scratch)
{
    wmctrl(display, {"-i", "-c", window_id(window)}, scratch);
}

void wm_maximize(const std::string& display, Window window, const std::string& scratch)
{
    wmctrl(display, {"-i", "-r", window_id(window), "-b", "add,maximized_vert,maximized_horz"},
           scratch);
}

void wm_restore(const std::string& display, Window window, const std::string& scratch)
{
    // Raised and shown again, as a click on its task button does.
    wmctrl(display, {"-i", "-a", window_id(window)}, scratch);
}

void wm_minimize(Display* dpy, Window window)
{
    // ICCCM's iconify request, which wmctrl has no option for.
    XIconifyWindow(dpy, window, DefaultScreen(dpy));
    XSync(dpy, False);
}

bool is_viewable(Display* dpy, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

FrameExtents frame_extents(Display* dpy, Window window)
{
    const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    FrameExtents frame;
    if (XGetWindowProperty(dpy, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &left, &data) == Success &&
        count == 4 && format == 32) {
        const auto* values = reinterpret_cast<const long*>(data); // NOLINT: Xlib's 32-bit format
        frame = {values[0], values[1], values[2], values[3]};
    }
    XFree(data);
    return frame;
}

void window_size(Display* dpy, Window window, int* width, int* height)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

} // namespace support
