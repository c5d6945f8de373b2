// Test support: a headless KWin (KDE Plasma's compositor) of a test's own,
// with a session bus of its own, run as an unprivileged user: KWin 5
// (Debian 12's) on its virtual backend, pictured through its own screenshot
// interface (desktops/kwin_screenshot.py); KWin 6 (Debian 13's), which
// without a GPU has nothing of its own that pictures its screen, nested as
// the one window of a headless sway (sway.h), whose screen copy pictures it
// pixel for pixel. Input and the windows go through KWin's fake input and
// Plasma's window management (desktops/kwin_remote.c). Its clients run as
// KWin's user, whom alone KWin lets use them; the keyboard and pointer are
// there before the program starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "picture.h"
#include "process.h"
#include "sway.h"

namespace support {

// A window as Plasma's task bar sees it: with its decorations.
struct KwinWindow {
    pid_t pid = -1;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned state = 0; // Plasma's window state flags
    std::string app_id, title;
    [[nodiscard]] bool active() const { return (state & 1u) != 0; }
    [[nodiscard]] bool minimized() const { return (state & 2u) != 0; }
    [[nodiscard]] bool maximized() const { return (state & 4u) != 0; }
};

struct Kwin {
    std::string scratch; // the test's folder, where KWin's clients run
    std::string runtime; // XDG_RUNTIME_DIR of the user KWin runs as
    int width = 1024, height = 768;
    double scale = 1.0;
    std::string x_display;   // its Xwayland's (":1"), where it runs one
    std::string x_authority; // and the authority file its clients need
    Child bus, process;
    CommandClient remote;     // kwin_remote: input, the windows
    CommandClient shooter;    // kwin_screenshot.py: KWin 5's pictures
    std::optional<Sway> host; // the sway KWin 6 runs in, which pictures it
};

// What is missing here for a KWin session; empty where nothing is.
std::string kwin_unavailable();

// KWin in scratch with this virtual screen, and the clients; ready when
// this returns.
Kwin start_kwin(const std::string& scratch, const std::string& remote_client,
                const std::string& screenshot_client, const DesktopScreen& screen = {});
void stop_kwin(Kwin& kwin);

// A launch in scratch that reaches this KWin only: no X display.
Launch on_kwin(const Kwin& kwin, std::vector<std::string> argv);

// Input: a key by its evdev code; a left click at a point of the screen,
// in KWin's logical units.
void key(const Kwin& kwin, int code, bool down);
void click(const Kwin& kwin, int x, int y);

// The plugin KWin draws its title bars with, as its support information
// names it ("org.kde.breeze"); empty where it names none.
std::string decoration_plugin(const Kwin& kwin);

std::vector<KwinWindow> windows(const Kwin& kwin);
std::optional<KwinWindow> find_window(const Kwin& kwin, pid_t pid);
// What a task bar asks of a window: closed, minimized, maximized.
void close_window(const Kwin& kwin, pid_t pid);
void minimize_window(const Kwin& kwin, pid_t pid);
void maximize_window(const Kwin& kwin, pid_t pid);
void restore_window(const Kwin& kwin, pid_t pid);
// Made the active window, raised above the others, as a click on its task
// bar entry makes it.
void activate_window(const Kwin& kwin, pid_t pid);

// The whole screen at its own pixels, with the middle of the capture as
// its time.
picture::Shot shoot_screen(const Kwin& kwin);
// The program's picture, of this size on the screen, found anew on each
// shot; an empty image where the screen shows none.
picture::Shot shoot_picture(const Kwin& kwin, int width = 640, int height = 480);

// KWin as a desktop (desktop.h), with these clients; with Xwayland, KWin
// runs one for X11 clients, as Plasma's Wayland session does.
DesktopKind kwin_desktop(const std::string& remote_client, const std::string& screenshot_client);
// The KWin such a desktop runs.
Kwin& kwin_of(const Desktop& desktop);

} // namespace support
