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

#include "image.h"
#include "picture.h"
#include "process.h"

namespace support {

// The virtual monitor mutter makes, in pixels, and its scale, set as GNOME's
// display settings set it. A fractional one is an experimental feature of
// mutter's, turned on where it is asked for, as GNOME's settings turn it on.
// With xwayland, mutter also runs an Xwayland for X11 clients, as GNOME
// does.
struct MutterScreen {
    int width = 1024;
    int height = 768;
    double scale = 1.0;
    bool xwayland = false;
};

struct Mutter {
    std::string scratch; // the test's folder, where mutter's clients run
    std::string runtime; // XDG_RUNTIME_DIR of the user the session runs as
    int width = 1024, height = 768;
    Child bus, pipewire, session_manager, process;
    Child remote; // mutter_remote.py: its answers on its output pipe
    int remote_commands = -1;
    int screencast_node = -1; // the screen's PipeWire node
    std::string schemas;      // the settings' schemas, where a default is changed
    std::string x_display;    // Xwayland's display (":1"), where mutter runs one
    std::string x_authority;  // and the authority file its clients need
    Image desktop;            // the screen before any window
};

// The X displays' files mutter made in the machine's folders for its
// Xwayland (GNOME's public display and the one for its own services): each
// lock file in /tmp that names mutter's process, and its display's socket.
std::vector<std::string> x_display_files(pid_t mutter_process);

// What is missing here for a mutter session (with Xwayland); empty where
// nothing is.
std::string mutter_unavailable(bool xwayland = false);

// mutter in scratch with this virtual monitor, and the remote client;
// ready, the bare desktop pictured, when this returns.
Mutter start_mutter(const std::string& scratch, const std::string& remote_client,
                    const MutterScreen& screen = {});
void stop_mutter(Mutter& mutter);

// A launch in scratch that reaches this mutter only: no X display.
Launch on_mutter(const Mutter& mutter, std::vector<std::string> argv);
// A launch in scratch that reaches this mutter's Xwayland only.
Launch on_mutters_xwayland(const Mutter& mutter, std::vector<std::string> argv);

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

// The program from a scratch layout against the GLFW in glfw_dir (and the
// libraries in the extra folders), once its picture is on the screen and
// stays where it is.
struct MutterProgram {
    Child child;
    picture::Place picture;
};
MutterProgram start_program_on(const Mutter& mutter, const std::string& glfw_dir,
                               const std::vector<std::string>& env = {}, int width = 640,
                               int height = 480);
// The program as built, with the machine's GLFW, through the Xwayland
// mutter runs, once its picture is on the screen and stays where it is.
MutterProgram start_program_on_xwayland(const Mutter& mutter);
// libdecor and its cairo plugin, as wayland.fetch_glfw fetched them,
// unpacked into scratch, their folder added to glfw_dir: what GLFW 3.4 on
// GNOME draws its decorations with. What the program runs with to find the
// plugin.
std::vector<std::string> unpack_libdecor(const std::string& scratch, std::string& glfw_dir);
// The program's picture, of this size on the screen, found anew on each
// shot (it moves when the window is maximized); an empty image where the
// screen shows none.
picture::Shot shoot_picture(const Mutter& mutter, int width = 640, int height = 480);
// Waits until the picture shows at a place that stays; that place.
std::optional<picture::Place> settled_picture(const Mutter& mutter, int width = 640,
                                              int height = 480, double timeout_s = 10.0);

} // namespace support
