// The window systems the program runs on, as the tests drive them: one row
// a system (X11 under Xvfb, Wayland on weston, the desktops' own window
// managers and compositors, Windows under Wine, the browser), each with its
// own way of starting the program, giving it input and picturing it, so
// that what every system shares is tested once over the table
// (tests/systems). What only one system has is tested in its own folder.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"

namespace support {

// Declared only: engine.h, which defines it, brings the browsers' JSON with
// it, which the rows that need no browser need not compile.
enum class Engine;

enum class Key { Space, Escape };

// The program started on one system, its window up and its first frame
// drawn. Everything it and the system's session run ends when the last
// copy of this goes.
struct Started {
    // What it has printed: its standard output and its standard error (on
    // the page, where both are its lines, all of them and "").
    std::function<std::string()> out;
    std::function<std::string()> err;
    // Its exit status once it has ended, -1 if it still runs after timeout_s.
    std::function<int(double timeout_s)> exit_status;
    std::function<void(Key, bool press)> key;
    // A left press and release on the window, away from the blades.
    std::function<void()> click;
    // The window's picture, at the window's own size, with its time.
    std::function<picture::Shot()> shoot;
    // The window system's close control; empty where it has none.
    std::function<void()> request_close;
    std::shared_ptr<void> session;
};

// Where a row's cases run: the CTest label of its system's stage, the
// fixtures (what the build makes for them: the site, the Windows build, the
// fetched GLFW builds) they need, and whether each runs alone. The suite
// registers each case by what its row prints (tests/cases.cmake).
struct Stage {
    std::string label;
    std::vector<std::string> needs{};
    bool alone = false;
};

struct WindowSystem {
    const char* name; // the test's suffix
    Stage stage;
    const char* line_end;    // how its standard output ends lines
    double edge_band;        // see picture::EdgeBand: 0 where the picture is exact
    double speed_interval_s; // what a speed is measured over: long enough that a
                             // shot's time, known only to within a loaded
                             // machine's scheduling, moves the speed little
    // Whether the system has a close control of the program's window (the
    // page has none: its tab is the browser's), which Started::request_close
    // then works.
    bool has_close_control;
    std::function<Started(const std::string& scratch)> start;
    // Why the row cannot run on this machine (what it needs is missing, or
    // what a probe found), asked as a case starts; empty where it can, and
    // no function where it always can.
    std::function<std::string()> unavailable;
    // What the program's renderer line must name on this row; empty where
    // any renderer will do.
    std::string renderer{};
};

// Names the row in a test's output, and its stage as the case's
// registration reads it: "kwin_x11 {label desktops}", "wayland_glfw_3_3
// {label wayland, needs glfw_wayland}", "zink {label x11, alone}".
void PrintTo(const WindowSystem& system, std::ostream* out);

// What a row whose program is a child process of the test's reports: the
// child's output files and exit status. The child outlives the Started.
void report_the_child(Started& started, Child* child);

// The rows, one file each.
WindowSystem x11_system();
// X11 with Mesa's OpenGL on Vulkan (zink) over its Vulkan CPU driver
// (lavapipe), instead of llvmpipe.
WindowSystem zink_system();
WindowSystem wayland_system(const char* name, const std::string& glfw_deb);
// A desktop's row (desktop_rows.h).
struct DesktopRow;
WindowSystem desktop_system(const DesktopRow& row);
WindowSystem wine_system();
WindowSystem browser_system();
WindowSystem engine_system(Engine engine);

} // namespace support
