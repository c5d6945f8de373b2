// Test support: a desktop session, as the tests drive any desktop's (sway,
// GNOME's mutter, KDE Plasma's KWin): started as its user with its bus and
// runtime folder, the test's keyboard and pointer there from its start;
// keys, clicks and pictures of the screen with their times; the window list
// where the desktop tells it; close, minimize, maximize and restore as its
// task bar or shortcuts ask; ended leaving nothing. Each desktop gives one
// in its own file (sway.cpp, mutter.cpp, kwin.cpp; on X11 xfwm4.cpp and
// kwin_x11.cpp, over x_window_manager.cpp); what is written once
// over any of them is here, the rows of the window systems' table
// (tests/systems) and the desktops' shared cases (tests/desktops) among it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "picture.h"
#include "process.h"
#include "program.h"

namespace support {

// The screen a desktop makes, in pixels, and its scale; and whether it
// runs an Xwayland for X11 clients, as a user's session does.
struct DesktopScreen {
    int width = 1024;
    int height = 768;
    double scale = 1.0;
    bool xwayland = false;
};

// A scale as the desktops' command lines and settings take it ("2", "1.5").
std::string scale_text(double scale);

// What the program runs against: a GLFW for Wayland from a Debian package
// (with the libdecor its package brings, where it draws with it); or, with
// none, the program as built with the machine's GLFW, an X11 client: on a
// Wayland desktop through its Xwayland.
struct DesktopClient {
    const char* glfw_deb = "";
    const char* glfw_version = ""; // the package's GLFW ("3.3", "3.4")
    bool with_libdecor = false;
    [[nodiscard]] bool x11() const { return glfw_deb[0] == '\0'; }
};

// The program's window as the desktop lists it: its place and size on the
// screen in its units (with the decorations the desktop draws, where it
// draws them), its names and whether it is maximized.
struct DesktopWindow {
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
    std::string app_id; // Wayland's app id, X11's WM_CLASS class
    bool maximized = false;
};

// The program on a desktop, its picture where the screen shows it, in the
// screen's pixels.
struct DesktopProgram {
    Child child;
    picture::Place picture;
};

struct Desktop {
    std::string scratch;
    // The program from a scratch layout, with this GLFW, once its picture
    // (of this size in pixels) is on the screen and stays where it is.
    std::function<DesktopProgram(const DesktopClient&, int width, int height)> start_program;
    // Input through the devices it had from its start: a key by its evdev
    // code; a left press and release at a point of the screen, in its
    // units.
    std::function<void(int code, bool down)> key;
    std::function<void(int x, int y)> click;
    // The whole screen at its own pixels, with its time.
    std::function<picture::Shot()> shoot_screen;
    // The program's picture, of this size in pixels, with its time; an
    // empty image where the screen does not show it.
    std::function<picture::Shot(const DesktopProgram&, int width, int height)> shoot_picture;
    // The program's window, by its process; none where the desktop does not
    // list it. Empty where the desktop lists no windows at all (its limits
    // say why).
    std::function<std::optional<DesktopWindow>(pid_t)> window;
    // What the desktop's own controls ask of the program's window (its task
    // bar's, its shortcuts', its window manager's). restore is empty where
    // nothing the desktop runs brings a minimized window back (its limits
    // say why).
    std::function<void(const DesktopProgram&)> close, minimize, maximize, restore;
    // Everything the session runs; it ends, leaving nothing, with the last
    // copy.
    std::shared_ptr<void> session;
};

// What a desktop cannot show, as the suite drives it, each with why; empty
// where it can. A case that needs what a desktop cannot show is not made
// for its rows (docs/platforms.md lists them all), so that a case that does
// not run names only what the machine lacks.
struct DesktopLimits {
    // It lists no windows (Desktop::window is empty): the window's names
    // cannot be read.
    std::string no_window_list;
    // Nothing it runs brings a minimized window back (Desktop::restore is
    // empty): a hidden window is never shown again.
    std::string no_restore;
    // It hides an X11 window without telling it (neither minimized nor
    // otherwise): the program cannot know it is hidden, and draws on.
    std::string hides_x11_windows_untold;
    // Why a Wayland client's picture at a scale of 2 or 1.5 cannot be held
    // to the reference there; empty where it can (no function: always).
    std::function<std::string(const DesktopClient&)> no_scaled_picture{};
};

// A desktop the tests can start: what it lacks here (empty where nothing),
// and its start with this screen; what a speed is measured over on it (see
// WindowSystem); and what it cannot show.
struct DesktopKind {
    std::string name;
    std::function<std::string(const DesktopScreen&)> unavailable;
    std::function<Desktop(const std::string& scratch, const DesktopScreen&)> start;
    double speed_interval_s;
    DesktopLimits limits{};
    // An X11 window manager on an X server of its own (x_window_manager.h),
    // not a Wayland compositor.
    bool x_window_manager = false;
};

// A session of the kind, started; fails in one line, naming them, where it
// lacks a control its limits do not account for.
Desktop start_desktop(const DesktopKind& kind, const std::string& scratch,
                      const DesktopScreen& screen);

// Each desktop's own header gives its kind (sway_desktop in sway.h, and so
// on); desktop_rows.h puts them in rows.

// A launch of the program against the client's GLFW (unpacked into
// scratch, with libdecor where asked), from a scratch layout.
void run_against(Launch& launch, const DesktopClient& client, const std::string& scratch);

// The X displays' files a server made in the machine's folders for an
// Xwayland (a compositor makes them itself): each lock file in /tmp that
// names the server's process, and its display's socket. A server ended by
// a KILL leaves them.
std::vector<std::string> x_display_files(pid_t server);

// The folder of the X displays' sockets, "/tmp/.X11-unix", made as a
// system's start makes it (open to all, sticky) where it is not there yet,
// as in a new root: KWin 6 makes its Xwayland's socket in it, and without
// it has none ("Failed to establish X11 socket").
void make_x_socket_folder();

// The display (":1") of the Xwayland a compositor started, whose socket it
// made itself: the one whose lock file names it, once there is one (within
// timeout_s); empty where none comes.
std::string x_display_made_by(const Child& compositor, double timeout_s);
// Kills the compositor, and removes the X display files it made, which a
// KILL leaves behind.
void kill_leaving_no_x_display(Child& compositor);

// A launch in scratch that reaches this Xwayland only (its authority file,
// where it has one), with Mesa's software renderer at once (no render
// device here).
Launch on_xwayland(const std::string& scratch, const std::string& x_display,
                   const std::string& authority, std::vector<std::string> argv);

// A desktop's own session, ended by `stop` when the last copy goes.
template <typename Session>
std::shared_ptr<Session> ended_by(Session started, void (*stop)(Session&))
{
    return std::shared_ptr<Session>(new Session(std::move(started)), [stop](Session* session) {
        stop(*session);
        delete session; // NOLINT(cppcoreguidelines-owning-memory)
    });
}

// Lets the tests' user use an Xwayland that lets only the compositor's own
// user in (sway's, KWin's): xhost, run as that user, as a user lets
// another one use their display. authority: the display's authority file,
// where it has one.
void let_the_tests_in(const std::string& scratch, const std::string& x_display,
                      const std::string& authority);

// Written once over any desktop:
// The program's picture (of this size) found anew on a shot of the whole
// screen, with the shot's time; an empty image where the screen shows none.
picture::Shot picture_in(picture::Shot shot, int width, int height);
// Waits for the program's picture (of this size in pixels) to show on the
// screen, shot by shoot_screen, and (where `listed` is given) its window to
// be listed, timeout_s at most; then for it to stay where it is. Fails with
// what the program said where it ended first, or with the screen saved
// into scratch where its picture never showed or its window was never
// listed.
picture::Place await_the_picture(const std::function<picture::Shot()>& shoot_screen,
                                 const std::function<bool(pid_t)>& listed, Child& child, int width,
                                 int height, const std::string& scratch,
                                 double timeout_s = ProgramStartTimeout);
// The program's window once `wanted` says so of it (or as it is after
// 10 s); fails where it is not listed.
DesktopWindow window_once(const Desktop& desktop, const DesktopProgram& program,
                          const std::function<bool(const DesktopWindow&)>& wanted);

} // namespace support
