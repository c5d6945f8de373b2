// Test support: a headless mutter (GNOME's compositor) of a test's own, with
// the session around it that GNOME gives it: a session bus, PipeWire and its
// session manager, all run as an unprivileged user. Input and pictures go
// through mutter's own remote-desktop and screencast interfaces, as GNOME's
// remote desktop uses them (desktops/mutter_remote.py), the keyboard and
// pointer there from before the program starts. mutter has no interface
// that lists windows: the program's picture is found on the screen by what
// the scene looks like, its window by what differs from the bare desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "image.h"
#include "picture.h"
#include "process.h"

namespace support {

// The virtual monitor mutter makes (desktop.h's screen) has its scale set as
// GNOME's display settings set it. A fractional one is an experimental
// feature of mutter's, turned on where it is asked for, as GNOME's settings
// turn it on. With xwayland, mutter also runs an Xwayland for X11 clients,
// as GNOME does.

struct Mutter {
    std::string scratch; // the test's folder, where mutter's clients run
    std::string runtime; // XDG_RUNTIME_DIR of the user the session runs as
    int width = 1024, height = 768;
    Child bus, pipewire, session_manager, process;
    CommandClient remote;     // mutter_remote.py: input, the screencast
    int screencast_node = -1; // the screen's PipeWire node
    std::string schemas;      // the settings' schemas, where a default is changed
    std::string x_display;    // Xwayland's display (":1"), where mutter runs one
    std::string x_authority;  // and the authority file its clients need
    Image desktop;            // the screen before any window
};

// What is missing here for a mutter session (with Xwayland); empty where
// nothing is.
std::string mutter_unavailable(bool xwayland = false);

// mutter in scratch with this virtual monitor, and the remote client;
// ready, the bare desktop pictured, when this returns.
Mutter start_mutter(const std::string& scratch, const std::string& remote_client,
                    const DesktopScreen& screen = {});
void stop_mutter(Mutter& mutter);

// A launch in scratch that reaches this mutter only: no X display.
Launch on_mutter(const Mutter& mutter, std::vector<std::string> argv);

// Input through the remote-desktop session: a key by its evdev code; keys
// held together, pressed in order and released the other way round (a
// shortcut of mutter's); a left click at a point of the screen.
void key(const Mutter& mutter, int code, bool down);
void press_together(const Mutter& mutter, const std::vector<int>& codes);
void click(const Mutter& mutter, int x, int y);

// The whole screen from the screencast, with the middle of the capture as
// its time.
picture::Shot shoot_screen(const Mutter& mutter);

// The bounds of what differs from the bare desktop by more than its
// dithering (a window, its decorations and shadow), as x, y, width,
// height; all 0 if nothing does.
struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};
Bounds changed_bounds(const Mutter& mutter, const Image& screen);
// How many pixels inside bounds are the bare desktop's own: what a window
// there shows of what lies behind it.
long desktop_pixels_within(const Mutter& mutter, const Image& screen, const Bounds& bounds);

// The program's picture, of this size on the screen, found anew on each
// shot (it moves when the window is maximized); an empty image where the
// screen shows none.
picture::Shot shoot_picture(const Mutter& mutter, int width = 640, int height = 480);
// Waits until the picture shows at a place that stays; that place.
std::optional<picture::Place> settled_picture(const Mutter& mutter, int width = 640,
                                              int height = 480, double timeout_s = 10.0);

// mutter as a desktop (desktop.h), with this remote client. Without
// GNOME's shell it lists no windows and brings no minimized one back.
DesktopKind mutter_desktop(const std::string& remote_client);
// The mutter such a desktop runs.
Mutter& mutter_of(const Desktop& desktop);

} // namespace support
