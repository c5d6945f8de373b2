#include "xfwm4.h"

#include <stdexcept>
#include <sys/stat.h>

namespace support {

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
    Xfwm4 xfwm4;
    xfwm4.bus = start_session_bus(scratch, scratch + "/xfwm4");
    Launch launch{{"xfwm4", "--compositor=off", "--sm-client-disable"}, scratch};
    launch.unset = {"WAYLAND_DISPLAY", "SESSION_MANAGER"};
    // No accessibility bus either, which GTK would start.
    launch.env = {"DISPLAY=" + display,
                  "DBUS_SESSION_BUS_ADDRESS=" + xfwm4.bus.address,
                  "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/config",
                  "XDG_CACHE_HOME=" + home + "/cache",
                  "XDG_DATA_HOME=" + home + "/data",
                  "XDG_RUNTIME_DIR=" + home,
                  "NO_AT_BRIDGE=1"};
    xfwm4.process = spawn(launch, scratch + "/xfwm4");
    const bool up = wait_until(
        [&] { return window_manager_runs(dpy) || wait_exit(xfwm4.process, 0.0) >= 0; }, 20.0);
    if (!up || !window_manager_runs(dpy)) {
        const std::string said = read_file(xfwm4.process.err_path);
        stop_xfwm4(xfwm4);
        throw std::runtime_error("xfwm4 did not start: " + said);
    }
    return xfwm4;
}

void stop_xfwm4(Xfwm4& xfwm4)
{
    kill_child(xfwm4.process);
    stop_session_bus(xfwm4.bus);
}

DesktopKind xfwm4_desktop()
{
    return {"xfwm4", [](const DesktopScreen&) { return xfwm4_unavailable(); },
            [](const std::string& scratch, const DesktopScreen& screen) {
                return x_desktop(scratch, screen,
                                 [](Display* dpy, const std::string& display,
                                    const std::string& in) -> std::shared_ptr<void> {
                                     return ended_by(start_xfwm4(dpy, display, in), stop_xfwm4);
                                 });
            },
            1.6};
}

} // namespace support
