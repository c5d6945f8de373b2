// Test support: a headless sway (wlroots' compositor) of a test's own, run
// as an unprivileged user, as sway insists, with the test's own keyboard and
// pointer (desktops/wlr_input.c) there from its start, as a real keyboard
// and mouse are. Its windows come from its IPC (swaymsg), pictures from grim
// (the compositor's own screen copy). Its background is magenta, a colour
// the scene has nowhere, so that a window that shows what lies behind it
// shows it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "desktop.h"
#include "picture.h"
#include "process.h"

namespace support {

// The compositor's background, 0xRRGGBB.
constexpr uint32_t SwayBackground = 0xFF00FF;

// A window as sway shows it: its content, without sway's title bar and
// border, in the output's units.
struct SwayWindow {
    std::string title;
    std::string app_id; // empty where the client set none; an X11 client's class
    pid_t pid = -1;
    int x = 0, y = 0, width = 0, height = 0;
    int title_bar = 0; // the height of sway's title bar above it; 0 for none
    bool floating = false;
    bool visible = false; // on the workspace shown
};

// The output sway makes: its size in pixels and its scale; and whether the
// program's window floats from the start instead of being tiled.
struct SwayOutput {
    int width = 1024;
    int height = 768;
    double scale = 1.0;
    bool floating_from_the_start = false;
    bool xwayland = false; // an Xwayland for X11 clients, started with sway
    // The host of a nested compositor (KWin 6's): its one window fills the
    // output, with neither title bar nor border.
    bool host = false;
};

struct Sway {
    std::string scratch; // the test's folder, where sway's clients run
    std::string runtime; // XDG_RUNTIME_DIR: a folder of the user sway runs as
    std::string ipc;     // sway's IPC socket
    SwayOutput output;
    Child process;
    CommandClient input;   // wlr_input
    std::string x_display; // its Xwayland's (":1"), where it runs one
};

// sway in scratch with this output, and the input client (none where
// empty: a host's input goes to the compositor nested in it); ready when
// this returns.
Sway start_sway(const std::string& scratch, const std::string& input_client,
                const SwayOutput& output = {});
void stop_sway(Sway& sway);

// A launch in scratch that reaches this sway only: no X display, no other
// compositor.
Launch on_sway(const Sway& sway, std::vector<std::string> argv);
// The path of sway's Wayland socket, a client's WAYLAND_DISPLAY.
std::string display_socket(const Sway& sway);
// A sway command (swaymsg COMMAND...), which must succeed.
void sway_command(const Sway& sway, const std::string& command);

// Input through the test's own devices: a key by its evdev code, the
// pointer to a point of the output, a left press and release there.
void key(const Sway& sway, int code, bool down);
void move_pointer(const Sway& sway, int x, int y);
void click(const Sway& sway, int x, int y);

std::vector<SwayWindow> windows(const Sway& sway);
std::optional<SwayWindow> find_window(const Sway& sway, pid_t pid);

// The output's pixels in a rectangle of its units (at the output's scale,
// so twice as many each way at scale 2), with the middle of grim's run as
// its time. sway hides the pointer a tenth of a second after it last
// moved: a shot right after a click may still show it.
picture::Shot shoot(const Sway& sway, int x, int y, int width, int height);
// The whole window, once it shows the scene and two shots running are the
// same.
Image settled_window(const Sway& sway, const SwayWindow& window);

// sway as a desktop (desktop.h), with this input client: the program's
// window floats from the start on a scaled output (see sway_test.cpp), and
// sway's hiding of a window is another workspace shown.
DesktopKind sway_desktop(const std::string& input_client);
// The sway such a desktop runs.
Sway& sway_of(const Desktop& desktop);
// The program's window once it is as `wanted` says (or as it is after 10 s).
SwayWindow window_once(const Sway& sway, pid_t program,
                       const std::function<bool(const SwayWindow&)>& wanted);
// Where the program's picture is on the screen, in its pixels: the lower
// left corner of its window.
picture::Place picture_place(const Sway& sway, const SwayWindow& window);

} // namespace support
