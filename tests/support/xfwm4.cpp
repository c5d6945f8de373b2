#include "xfwm4.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

#include "process.h"

namespace support {

namespace {

// Whether a window manager has said that it runs (EWMH's check window).
bool managed(Display* dpy)
{
    return window_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
               .size() == 1;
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

// A session bus of the test's own, each of its processes a child of the
// test (dbus-run-session would leave the bus running were it killed); its
// address, once it listens.
Child start_bus(const std::string& scratch, std::string* address)
{
    Launch launch{
        {"dbus-daemon", "--session", "--nofork", "--address=unix:tmpdir=/tmp", "--print-address=1"},
        scratch};
    launch.stdout_to_pipe = true;
    Child bus = spawn(launch, scratch + "/xfwm4");
    *address = read_lines(bus.out_pipe, 1, 20.0);
    if (address->empty() || address->back() != '\n') {
        kill_child(bus);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    address->pop_back();
    return bus;
}

} // namespace

std::vector<long> window_property(Display* dpy, Window window, const char* name, Atom type)
{
    Atom given_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 64, False, type,
                           &given_type, &format, &count, &left, &data) == Success &&
        format == 32) {
        // Xlib hands a format of 32 over as longs.
        const auto* longs = reinterpret_cast<const long*>(data); // NOLINT
        values.assign(longs, longs + count);
    }
    XFree(data);
    return values;
}

std::string xfwm4_unavailable()
{
    return find_on_path("xfwm4").empty() || find_on_path("wmctrl").empty() ||
                   find_on_path("dbus-daemon").empty()
               ? "it needs xfwm4, wmctrl and dbus-daemon"
               : "";
}

Xfwm4 start_xfwm4(Display* dpy, const std::string& display, const std::string& scratch)
{
    const std::string home = scratch + "/xfwm4-home";
    mkdir(home.c_str(), 0700);
    mkdir((scratch + "/xfwm4").c_str(), 0755);
    Xfwm4 xfwm4;
    std::string bus_address;
    xfwm4.bus = start_bus(scratch, &bus_address);
    // "unix:path=/tmp/dbus-…,guid=…"
    const std::string path_key = "unix:path=";
    if (bus_address.rfind(path_key, 0) == 0)
        xfwm4.bus_socket =
            bus_address.substr(path_key.size(), bus_address.find(',') - path_key.size());
    Launch launch{{"xfwm4", "--compositor=off", "--sm-client-disable"}, scratch};
    launch.unset = {"WAYLAND_DISPLAY", "SESSION_MANAGER"};
    // No accessibility bus either, which GTK would start.
    launch.env = {"DISPLAY=" + display,
                  "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                  "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/config",
                  "XDG_CACHE_HOME=" + home + "/cache",
                  "XDG_DATA_HOME=" + home + "/data",
                  "XDG_RUNTIME_DIR=" + home,
                  "NO_AT_BRIDGE=1"};
    xfwm4.process = spawn(launch, scratch + "/xfwm4");
    const bool up =
        wait_until([&] { return managed(dpy) || wait_exit(xfwm4.process, 0.0) >= 0; }, 20.0);
    if (!up || !managed(dpy)) {
        const std::string said = read_file(xfwm4.process.err_path);
        stop_xfwm4(xfwm4);
        throw std::runtime_error("xfwm4 did not start: " + said);
    }
    return xfwm4;
}

void stop_xfwm4(Xfwm4& xfwm4)
{
    kill_child(xfwm4.process);
    // Asked to end: its socket lies in the machine's temporary folder,
    // which a killed bus leaves behind.
    end_child(xfwm4.bus);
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
    const std::vector<long> values =
        window_property(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (values.size() != 4)
        return {};
    return {values[0], values[1], values[2], values[3]};
}

void window_size(Display* dpy, Window window, int* width, int* height)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

namespace {

void until_viewable(Display* dpy, Window window, bool viewable)
{
    if (!wait_until([&] { return is_viewable(dpy, window) == viewable; }, 10.0))
        throw std::runtime_error(viewable ? "the restored window did not come back in 10 s"
                                          : "the minimized window stayed on the screen 10 s");
}

} // namespace

MinimizedAndRestored minimize_and_restore(Display* dpy, const std::string& display, Window window,
                                          const std::string& scratch,
                                          const std::function<picture::Shot()>& shoot,
                                          const std::function<double(double)>& share_over)
{
    MinimizedAndRestored run;
    picture::await_motion(shoot, picture::Motion::CounterClockwise);
    run.before = shoot();
    wm_minimize(dpy, window);
    until_viewable(dpy, window, false);
    run.share = share_over(3.0);
    wm_restore(display, window, scratch);
    until_viewable(dpy, window, true);
    picture::await_motion(shoot, picture::Motion::CounterClockwise); // drawn since
    run.after = shoot();
    wm_minimize(dpy, window);
    until_viewable(dpy, window, false);
    return run;
}

} // namespace support
