// Test support: private X servers and the X client side.
// Before X11's headers, which define None as a macro.
#include <gtest/gtest.h>

#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>
#include <unistd.h>

namespace support {

namespace {

// Set while find_window walks the server's windows: one may be destroyed
// between the listing and the questions about it (GLFW destroys a window
// whose context request failed), and that BadWindow is no fault.
bool searching_windows = false;

// Xlib's default handler ends the process on any protocol error: here it
// fails the test that caused it, which goes on to its teardown.
int report_x_error(Display* dpy, XErrorEvent* event)
{
    // The request that met the vanished window still reports failure to its caller, so find_below
    // simply moves on to the next window.
    if (searching_windows && event->error_code == BadWindow)
        return 0;
    char text[256] = "";
    XGetErrorText(dpy, event->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << static_cast<int>(event->request_code)
                  << "." << static_cast<int>(event->minor_code) << ")";
    return 0;
}

// Xlib ends the process once this returns; the children die with it.
int report_lost_connection(Display* /*dpy*/)
{
    ADD_FAILURE() << "the connection to the X server was lost";
    std::fflush(stdout);
    return 0;
}

} // namespace

// Blocks until Xvfb has written its display number or the 20 seconds given to read_lines are over,
// and throws if no complete line came. The result is a plain struct that stops nothing by itself:
// the caller owes it a stop_xvfb, which ScopedXServer makes in its destructor.
XServer start_xvfb(const std::vector<std::string>& extra_args)
{
    // With -displayfd Xvfb picks a free display and writes its number to that
    // descriptor, here its standard output.
    Launch launch{{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}};
    launch.argv.insert(launch.argv.end(), extra_args.begin(), extra_args.end());
    launch.stdout_to_pipe = true;
    const Child child = spawn(launch, "");
    const std::string number = read_lines(child.out_pipe, 1, 20.0);
    // Closed before the check below, so that the throwing path releases the descriptor too.
    close(child.out_pipe);
    XServer server{child.pid, ""};
    // The newline proves the number complete: a bare "9" could be the start of "99". From "99\n"
    // the display becomes ":99".
    if (number.find('\n') == std::string::npos) {
        stop_xvfb(server);
        throw std::runtime_error("Xvfb did not report a display number");
    }
    server.display = ":" + number.substr(0, number.find('\n'));
    return server;
}

void stop_xvfb(XServer& server)
{
    // More than a shortcut: kill() with pid 0 signals the caller's whole process group, and with
    // -1 every process it may signal.
    if (server.pid <= 0)
        return;
    kill(server.pid, SIGTERM);
    Child child{server.pid, "", ""};
    if (wait_exit(child, 5.0) < 0)
        kill_child(child);
    // Makes a second call do nothing, where the old pid could by then belong to another process.
    server.pid = -1;
}

void use_x_server(Launch& launch, const std::string& display)
{
    launch.env.insert(launch.env.begin(), {"DISPLAY=" + display, "XDG_SESSION_TYPE=x11"});
    // WAYLAND_SOCKET goes as well: it hands a client an already open connection, which libwayland
    // takes before it looks at WAYLAND_DISPLAY.
    launch.unset.insert(launch.unset.end(), {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
}

void use_x_server_here(const std::string& display)
{
    // The last argument lets these values replace those inherited from the session the test was
    // started in. They last for the rest of the process, and children that inherit its environment
    // see them too.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("WAYLAND_SOCKET");
}

std::string program_path()
{
    const char* chosen = std::getenv("MARVOLA_PROGRAM");
    // An empty variable counts as unset; the fallback is the compile-time macro of the same name.
    return chosen != nullptr && *chosen != '\0' ? chosen : MARVOLA_PROGRAM;
}
std::string source_dir()
{
    return MARVOLA_SOURCE_DIR;
}

Display* open_display(const std::string& display, double timeout_s)
{
    // Both handlers are global to the process, not tied to one Display, so setting them again on a
    // later call changes nothing.
    XSetErrorHandler(report_x_error);
    XSetIOErrorHandler(report_lost_connection);
    const double deadline = now_seconds() + timeout_s;
    // Tries at least once, even with a timeout of 0, then every 50 ms. The caller owns the
    // connection and closes it with XCloseDisplay.
    for (;;) {
        if (Display* dpy = XOpenDisplay(display.c_str()))
            return dpy;
        if (now_seconds() > deadline)
            throw std::runtime_error("cannot open display " + display);
        sleep_seconds(0.05);
    }
}

namespace {
// The first viewable window of that title at or below `window`: a window
// manager puts each top-level window into a frame of its own.
Window find_below(Display* dpy, Window window, const char* title)
{
    char* name = nullptr;
    XWindowAttributes attributes{};
    const bool named =
        XFetchName(dpy, window, &name) != 0 && name != nullptr && std::strcmp(name, title) == 0;
    // The result of the comparison is already in `named`, so the string can go before either
    // return.
    XFree(name);
    // IsViewable requires every ancestor to be mapped too, so a window inside a still unmapped
    // frame does not count. A window with the right title that fails here still has its children
    // searched.
    if (named && XGetWindowAttributes(dpy, window, &attributes) != 0 &&
        attributes.map_state == IsViewable)
        return window;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = find_below(dpy, children[i], title);
        XFree(children);
    }
    return found;
}
} // namespace

Window find_window(Display* dpy, const char* title, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    do {
        // Set only around the walk, so that a BadWindow from any other call still fails the test.
        // The walk's requests all wait for their replies, so their errors arrive before the flag
        // is cleared.
        searching_windows = true;
        const Window found = find_below(dpy, DefaultRootWindow(dpy), title);
        searching_windows = false;
        if (found != 0)
            return found;
        sleep_seconds(0.02);
    } while (now_seconds() < deadline);
    return 0;
}

Image grab(Display* dpy, Window window)
{
    Image image;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(dpy, window, &attributes) == 0)
        return image;
    // The server answers BadMatch for a window that is not viewable or reaches past the screen,
    // and report_x_error turns that into a test failure. The caller then gets an empty image, as
    // it does for a window whose attributes cannot be read.
    XImage* x = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (x == nullptr)
        return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    // Rows are stored one after the other: in a 640 wide window pixel (320, 1) lands at index 960.
    // The mask keeps the 24 colour bits, matching the screen depth that start_xvfb asks for.
    for (int y = 0; y < image.height; ++y)
        for (int xx = 0; xx < image.width; ++xx)
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                         static_cast<size_t>(xx)] =
                static_cast<uint32_t>(XGetPixel(x, xx, y) & 0xFFFFFF);
    XDestroyImage(x);
    return image;
}

Image grab_first_frame(Display* dpy, Window window, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        Image image = grab(dpy, window);
        // The top row is sky: never black once a frame was presented.
        if (!image.pixels.empty() && image.at(image.width / 2, 0) != 0)
            return image;
        // A timeout does not throw: the last grab comes back as it is, black or empty, and the
        // caller has to check it.
        if (now_seconds() > deadline)
            return image;
        sleep_seconds(0.02);
    }
}

void focus(Display* dpy, Window window)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    // XTest moves the pointer in root coordinates. For a window at (10, 20) on the root, the point
    // (320, 240) becomes (330, 260).
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 320, 240, &x, &y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    sleep_seconds(0.005);
}

Window wait_for_window(Display* dpy, Child& child, Image* first_frame, double timeout_s)
{
    const auto stderr_of = [&] { return read_file(child.err_path); };
    Window window = 0;
    int status = -1;
    wait_until(
        [&] {
            window = find_window(dpy, "Marvola 2022", 0.0);
            if (window == 0)
                status = wait_exit(child, 0.0);
            return window != 0 || status >= 0;
        },
        timeout_s);
    if (status >= 0)
        throw std::runtime_error("the program ended with status " + std::to_string(status) +
                                 " before opening a window; stderr: " + stderr_of());
    if (window == 0)
        throw std::runtime_error("no window after " + std::to_string(static_cast<int>(timeout_s)) +
                                 " s; stderr: " + stderr_of());
    if (first_frame != nullptr) {
        *first_frame = grab_first_frame(dpy, window, timeout_s);
        if (first_frame->pixels.empty() || first_frame->at(first_frame->width / 2, 0) == 0)
            throw std::runtime_error("the window showed no picture; stderr: " + stderr_of());
    }
    focus(dpy, window);
    return window;
}

namespace {

// The time of the next change of the window's picture, with `last` the
// picture it changed to; none when it did not change by the deadline.
std::optional<double> next_change(Display* dpy, Window window, Image& last, double deadline)
{
    for (;;) {
        const double before = now_seconds();
        Image next = grab(dpy, window);
        const double after = now_seconds();
        const bool changed = next.pixels != last.pixels;
        last = std::move(next);
        if (changed)
            return (before + after) / 2;
        if (after > deadline)
            return std::nullopt;
    }
}

} // namespace

picture::Shot shoot_fresh(Display* dpy, Window window)
{
    // A frame shows the blades as the step of the turn before it left them,
    // and that step ran just before the previous frame was presented: so a
    // new picture carries the time of the change before it. Taken that way,
    // a shot's time does not lag by a frame period, which varies with load.
    const double first = now_seconds();
    Image last = grab(dpy, window);
    const double deadline = now_seconds() + 0.5;
    const std::optional<double> previous = next_change(dpy, window, last, deadline);
    // Blades at rest, or a program that draws less than twice a second (on
    // a busy small machine): the picture was there at the first grab, and
    // is dated so, not by the end of the wait, which would put a turning
    // picture half a second late.
    if (!previous)
        return {first, std::move(last)};
    next_change(dpy, window, last, deadline + 0.5);
    return {*previous, std::move(last)};
}

void key(Display* dpy, unsigned long keysym, bool press)
{
    // XTest takes keycodes, so the keysym is looked up in the server's current keyboard mapping;
    // no modifier is pressed along with it.
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), press ? True : False, 0);
    // The round trip makes the server handle the event before the sleep starts. Left in Xlib's
    // buffer, it could go out together with the next one and the spacing would be lost.
    XSync(dpy, False);
    sleep_seconds(0.003);
}

void tap_key(Display* dpy, unsigned long keysym)
{
    key(dpy, keysym, true);
    key(dpy, keysym, false);
}

void mouse_button(Display* dpy, Window window, unsigned button, bool press)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 320, 240, &x, &y, &child);
    // A fake button event carries no position and acts wherever the pointer is, so the pointer is
    // moved first, for the release as well as the press.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, button, press ? True : False, 0);
    XSync(dpy, False);
    sleep_seconds(0.003);
}

void request_close(Display* dpy, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events it selected; no window manager is needed.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

std::string window_class(Display* dpy, Window window)
{
    XClassHint hint{};
    if (XGetClassHint(dpy, window, &hint) == 0)
        return "";
    // Copied before the two strings, which Xlib allocated for the caller, are freed.
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

std::string desktop_entry_window_class()
{
    const std::string entry =
        read_file(source_dir() + "/packaging/org.marvolasol.MarvolaSol.desktop");
    // The match refers into `entry`, which therefore has to be a named string that outlives it.
    // The pattern needs a newline on both sides, so a longer key that merely ends in
    // StartupWMClass does not match.
    std::smatch named;
    return std::regex_search(entry, named, std::regex("\nStartupWMClass=([^\n]*)\n"))
               ? named[1].str()
               : "";
}

} // namespace support
