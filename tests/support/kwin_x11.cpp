#include "kwin_x11.h"

#include <stdexcept>
#include <sys/stat.h>

namespace support {

std::string kwin_x11_unavailable()
{
    return find_on_path("kwin_x11").empty() || find_on_path("wmctrl").empty() ||
                   find_on_path("dbus-daemon").empty()
               ? "it needs kwin_x11, wmctrl and dbus-daemon"
               : "";
}

KwinX11 start_kwin_x11(Display* dpy, const std::string& display, const std::string& scratch)
{
    // A runtime folder of mode 0700, as Qt wants one.
    const std::string home = scratch + "/kwin_x11-home";
    mkdir(home.c_str(), 0700);
    KwinX11 kwin;
    kwin.bus = start_session_bus(scratch, scratch + "/kwin_x11");
    Launch launch{{"kwin_x11"}, scratch};
    launch.unset = {"WAYLAND_DISPLAY", "SESSION_MANAGER"};
    launch.env = {"DISPLAY=" + display,
                  "DBUS_SESSION_BUS_ADDRESS=" + kwin.bus.address,
                  "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/config",
                  "XDG_CACHE_HOME=" + home + "/cache",
                  "XDG_DATA_HOME=" + home + "/data",
                  "XDG_RUNTIME_DIR=" + home,
                  "QT_QPA_PLATFORM=xcb",
                  "KWIN_COMPOSE=N",
                  "NO_AT_BRIDGE=1"};
    kwin.process = spawn(launch, scratch + "/kwin_x11");
    // It manages windows once its session bus' services have answered or
    // given up (measured: 4 to 7 s, kglobalaccel failing to start).
    const bool up = wait_until(
        [&] { return window_manager_runs(dpy) || wait_exit(kwin.process, 0.0) >= 0; }, 30.0);
    if (!up || !window_manager_runs(dpy)) {
        const std::string said = read_file(kwin.process.err_path);
        stop_kwin_x11(kwin);
        throw std::runtime_error("kwin_x11 did not start: " + said);
    }
    return kwin;
}

void stop_kwin_x11(KwinX11& kwin)
{
    kill_child(kwin.process);
    stop_session_bus(kwin.bus);
}

DesktopKind kwin_x11_desktop()
{
    return {"kwin_x11", [](const DesktopScreen&) { return kwin_x11_unavailable(); },
            [](const std::string& scratch, const DesktopScreen& screen) {
                return x_desktop(scratch, screen,
                                 [](Display* dpy, const std::string& display,
                                    const std::string& in) -> std::shared_ptr<void> {
                                     return ended_by(start_kwin_x11(dpy, display, in),
                                                     stop_kwin_x11);
                                 });
            },
            1.6};
}

} // namespace support
