// Test support: a headless weston of a test's own, with no X server anywhere
// in its environment or its clients'. Input and the list of windows go
// through a small test-only weston module (wayland/input_module.c), which
// reads commands from a FIFO and writes its reports to a file; pictures come
// from weston-screenshooter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "key_codes.h"
#include "picture.h"
#include "process.h"
#include "wayland.h"

namespace support {

// A window as weston shows it, in the output's units.
struct WindowInfo {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    std::string app_id;
};

struct Weston {
    std::string scratch;  // the test's folder, where weston and its clients run
    std::string runtime;  // XDG_RUNTIME_DIR, where weston puts its socket
    std::string socket;   // its name there
    std::string commands; // the module's FIFO
    std::string module;   // the module's path
    int commands_fd = -1;
    Child process;
    int serial = 0;
    int scale = 1; // the output's: screenshots have this many pixels a window unit
};

// Weston in scratch with the input module, its headless output made by
// these options (its own defaults without them); ready when this returns.
Weston start_weston(const std::string& scratch, const std::string& module,
                    const std::vector<std::string>& output = {});
void stop_weston(Weston& weston);
// Weston again, with another output.
void restart_weston(Weston& weston, const std::vector<std::string>& output);

// A launch in scratch that can reach this weston only: no X display, no
// other compositor.
Launch on_weston(const Weston& weston, std::vector<std::string> argv);

// Commands to the input module ("key CODE 1", "button CODE 0", "move X Y",
// "place X Y", "resize W H", "hide", "show", "close", "ping").
void send(const Weston& weston, const std::string& command);
void key(const Weston& weston, int code, bool down);
void tap_key(const Weston& weston, int code);
// A left press and release with the pointer at (x, y) of the output.
void click(const Weston& weston, int x, int y);

// The windows weston shows, as the module reports them.
std::vector<WindowInfo> windows(Weston& weston);
std::optional<WindowInfo> find_window(Weston& weston, const std::string& title);

// The program from a scratch layout (the shader pair one level up from its
// working directory) against the GLFW in glfw_dir, once its window shows:
// placed whole on the output at (40, 60), the pointer away from it.
struct WestonProgram {
    Child child;
    WindowInfo window;
};
WestonProgram start_program_on(Weston& weston, const std::string& glfw_dir,
                               const std::vector<std::string>& env = {});

// The window's picture, cut from a screenshot of the whole output, with the
// middle of the screenshot's run as its time.
picture::Shot shoot(Weston& weston, const WindowInfo& window);
// The picture once weston's opening animation of a new window (a fade) is
// over: the same in two shots running, with the window drawn.
Image settled_picture(Weston& weston, const WindowInfo& window);

} // namespace support
