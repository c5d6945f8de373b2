/*
 * Builds a complete X11 desktop for a test and returns it as a set of callbacks. x_desktop starts
 * an X server, connects to it and has the given starter bring up a window manager, which first
 * gets a session bus of its own. The resulting XDesktopSession is the state that the callbacks of
 * desktop_of share: start_program stores the program's window in it, and the input, picture and
 * window callbacks then act on that window, so it has to run first. Teardown goes the other way:
 * window manager, bus, connection, server. Failures on the way up are thrown as runtime_error.
 */
#include "x_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

#include "program.h"
#include "xvfb.h"

namespace support {

namespace {

// wmctrl reads a number after -i, and the 0x prefix marks it as hexadecimal: window 4194307
// becomes 0x400003.
std::string window_id(Window window)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    return id;
}

void wmctrl(const std::string& display, const std::vector<std::string>& args,
            const std::string& scratch)
{
    std::vector<std::string> argv{"wmctrl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // DISPLAY is set for this one run, so that wmctrl talks to the test's X server and not to the
    // one the test was started from.
    const ToolRun run = run_tool(argv, scratch, {"DISPLAY=" + display}, 20.0);
    if (run.status != 0)
        throw std::runtime_error("wmctrl failed: " + run.err);
}

} // namespace

SessionBus start_session_bus(const std::string& scratch, const std::string& folder)
{
    // With --nofork the daemon stays the very process that was spawned, so bus.process is the one
    // to end later. --print-address=1 writes the address to standard output, which is the pipe
    // read below.
    Launch launch{
        {"dbus-daemon", "--session", "--nofork", "--address=unix:tmpdir=/tmp", "--print-address=1"},
        scratch};
    launch.stdout_to_pipe = true;
    mkdir(folder.c_str(), 0755);
    SessionBus bus;
    bus.process = spawn(launch, folder);
    bus.address = read_lines(bus.process.out_pipe, 1, 20.0);
    // The newline shows that the whole address arrived; an empty or cut-off line counts as a
    // failed start. The bus is killed here because the caller never receives it.
    if (bus.address.empty() || bus.address.back() != '\n') {
        kill_child(bus.process);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    bus.address.pop_back();
    const std::string path_key = "unix:path=";
    // With "unix:path=/tmp/dbus-x,guid=1" the key is 10 characters and the comma stands at 21, so
    // 11 characters from 10 on give "/tmp/dbus-x". Without a comma the length is huge and substr
    // stops at the end. An address of another kind leaves socket empty.
    if (bus.address.rfind(path_key, 0) == 0)
        bus.socket = bus.address.substr(path_key.size(), bus.address.find(',') - path_key.size());
    return bus;
}

void stop_session_bus(SessionBus& bus)
{
    end_child(bus.process);
}

bool window_manager_runs(Display* dpy)
{
    // Only the number of values counts: a root window without the property gives an empty list,
    // hence false.
    return window_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
               .size() == 1;
}

std::string window_manager_unavailable(const WindowManagerRecipe& recipe)
{
    std::string missing;
    // Collects every missing command, not just the first: without wmctrl and dbus-daemon the
    // answer is "it needs wmctrl, dbus-daemon".
    for (const std::string& command : recipe.needs)
        if (find_on_path(command).empty())
            missing += (missing.empty() ? "" : ", ") + command;
    return missing.empty() ? "" : "it needs " + missing;
}

WindowManager start_window_manager(Display* dpy, const std::string& display,
                                   const std::string& scratch, const WindowManagerRecipe& recipe)
{
    const std::string output = scratch + "/" + recipe.name;
    // Of mode 0700, as Qt wants a runtime folder to be.
    const std::string home = output + "-home";
    mkdir(home.c_str(), 0700);
    WindowManager manager;
    // The bus comes before the window manager for two reasons: its address goes into the
    // environment below, and starting it creates the output folder that the window manager's spawn
    // uses too.
    manager.bus = start_session_bus(scratch, output);
    Launch launch{recipe.argv, scratch};
    // Inherited from the user's session, these could lead the window manager to a Wayland
    // compositor or a session manager outside the test.
    launch.unset = {"WAYLAND_DISPLAY", "SESSION_MANAGER"};
    // No accessibility bus either, which GTK and Qt would start.
    launch.env = {"DISPLAY=" + display,
                  "DBUS_SESSION_BUS_ADDRESS=" + manager.bus.address,
                  "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/config",
                  "XDG_CACHE_HOME=" + home + "/cache",
                  "XDG_DATA_HOME=" + home + "/data",
                  "XDG_RUNTIME_DIR=" + home,
                  "NO_AT_BRIDGE=1"};
    launch.env.insert(launch.env.end(), recipe.env.begin(), recipe.env.end());
    manager.process = spawn(launch, output);
    // The wait also ends when the process has exited, so a window manager that fails at once does
    // not use up the whole start_timeout_s.
    const bool up =
        wait_until([&] { return window_manager_runs(dpy) || wait_exit(manager.process, 0.0) >= 0; },
                   recipe.start_timeout_s);
    // An exit makes `up` true as well, so the check window is asked for again to tell a running
    // window manager from an ended one.
    if (!up || !window_manager_runs(dpy)) {
        const std::string said = read_file(manager.process.err_path);
        stop_window_manager(manager);
        throw std::runtime_error(recipe.name + " did not start: " + said);
    }
    return manager;
}

void stop_window_manager(WindowManager& manager)
{
    // The window manager goes first, while the bus it was started with still runs.
    kill_child(manager.process);
    stop_session_bus(manager.bus);
}

DesktopKind window_manager_desktop(const WindowManagerRecipe& recipe)
{
    // The lambdas copy the recipe, since they may be called long after the caller's own, often a
    // temporary, is gone.
    return {recipe.name,
            [recipe](const DesktopScreen&) { return window_manager_unavailable(recipe); },
            [recipe](const std::string& scratch, const DesktopScreen&) {
                return x_desktop(scratch,
                                 [recipe](Display* dpy, const std::string& display,
                                          const std::string& in) -> std::shared_ptr<void> {
                                     return ended_by(start_window_manager(dpy, display, in, recipe),
                                                     stop_window_manager);
                                 });
            },
            1.6,
            {},
            true};
}

std::vector<long> window_property(Display* dpy, Window window, const char* name, Atom type)
{
    Atom given_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // Reads from offset 0 at most 64 units of 32 bits. A missing property reports format 0, and
    // one of another type reports no items, so both end as an empty list.
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 64, False, type,
                           &given_type, &format, &count, &left, &data) == Success &&
        format == 32) {
        // Xlib hands a format of 32 over as longs.
        const auto* longs = reinterpret_cast<const long*>(data); // NOLINT
        values.assign(longs, longs + count);
    }
    // The values have been copied by now; the buffer is Xlib's allocation and must be freed with
    // XFree.
    XFree(data);
    return values;
}

void wm_close(const std::string& display, Window window, const std::string& scratch)
{
    wmctrl(display, {"-i", "-c", window_id(window)}, scratch);
}

void wm_maximize(const std::string& display, Window window, const std::string& scratch)
{
    // Both directions go into one request, so the window is not left maximized in only one of them
    // between two calls.
    wmctrl(display, {"-i", "-r", window_id(window), "-b", "add,maximized_vert,maximized_horz"},
           scratch);
}

void wm_restore(const std::string& display, Window window, const std::string& scratch)
{
    // Raised and shown again, as a click on its task button does.
    wmctrl(display, {"-i", "-a", window_id(window)}, scratch);
}

void wm_minimize(Display* dpy, Window window)
{
    // ICCCM's iconify request, which wmctrl has no option for.
    XIconifyWindow(dpy, window, DefaultScreen(dpy));
    // This sends the request and waits until the server has handled it, not until the window
    // manager has acted on it; callers that need the result wait for it, as until_viewable does.
    XSync(dpy, False);
}

bool is_viewable(Display* dpy, Window window)
{
    XWindowAttributes attributes{};
    // A mapped window inside an unmapped frame is IsUnviewable, not IsUnmapped, so comparing with
    // IsViewable counts it as hidden too.
    return XGetWindowAttributes(dpy, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

FrameExtents frame_extents(Display* dpy, Window window)
{
    const std::vector<long> values =
        window_property(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (values.size() != 4)
        return {};
    // EWMH gives the widths in the order left, right, top, bottom, which is the order of the
    // fields.
    return {values[0], values[1], values[2], values[3]};
}

void window_size(Display* dpy, Window window, int* width, int* height)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

namespace {

void until_viewable(Display* dpy, Window window, bool viewable)
{
    // Polling is needed because the window manager handles minimize and restore requests in its
    // own time.
    if (!wait_until([&] { return is_viewable(dpy, window) == viewable; }, 10.0))
        throw std::runtime_error(viewable ? "the restored window did not come back in 10 s"
                                          : "the minimized window stayed on the screen 10 s");
}

} // namespace

MinimizedAndRestored minimize_and_restore(Display* dpy, const std::string& display, Window window,
                                          const std::string& scratch,
                                          const std::function<picture::Shot()>& shoot,
                                          const std::function<double(double)>& share_over)
{
    MinimizedAndRestored run;
    if (!picture::await_motion(shoot, picture::Motion::CounterClockwise))
        throw std::runtime_error(
            "the blades were not seen turning before the window was minimized");
    run.before = shoot();
    wm_minimize(dpy, window);
    until_viewable(dpy, window, false);
    // Measured only once the window is off the screen, so that the drawing done while it was still
    // shown does not count.
    run.share = share_over(3.0);
    wm_restore(display, window, scratch);
    until_viewable(dpy, window, true);
    // A window can be viewable before it draws again, so motion is awaited before the second shot
    // is taken.
    if (!picture::await_motion(shoot, picture::Motion::CounterClockwise))
        throw std::runtime_error("the blades were not seen turning once the window was restored");
    run.after = shoot();
    wm_minimize(dpy, window);
    until_viewable(dpy, window, false);
    return run;
}

namespace {

// What an X11 desktop runs: its X server, the tests' connection to it, the
// window manager, and the program's window once there is one.
struct XDesktopSession {
    XServer server;
    Display* dpy = nullptr;
    std::string scratch;
    std::shared_ptr<void> window_manager;
    Window program = 0;
};

void stop_x_desktop(XDesktopSession& session)
{
    // The order matters: the window manager ends while its server still runs, and the connection
    // closes before the server stops, as Xlib ends the whole test process when it finds a
    // connection lost. dpy is null when opening the display failed.
    session.window_manager.reset();
    if (session.dpy != nullptr)
        XCloseDisplay(session.dpy);
    session.dpy = nullptr;
    stop_xvfb(session.server);
}

// Where the window's content lies on the screen.
picture::Place place_on_the_screen(Display* dpy, Window window)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translated from the window's own origin, because a window manager's frame becomes its parent
    // and the position in its attributes would then be relative to that frame.
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
}

bool has_state(Display* dpy, Window window, const char* state)
{
    const Atom wanted = XInternAtom(dpy, state, False);
    const std::vector<long> states = window_property(dpy, window, "_NET_WM_STATE", XA_ATOM);
    return std::any_of(states.begin(), states.end(),
                       [wanted](long atom) { return static_cast<Atom>(atom) == wanted; });
}

std::string title_of(Display* dpy, Window window)
{
    // Stays null for a window without a WM_NAME, which gives an empty title.
    char* name = nullptr;
    XFetchName(dpy, window, &name);
    std::string title = name != nullptr ? name : "";
    XFree(name);
    return title;
}

DesktopWindow as_desktop_window(Display* dpy, Window window)
{
    const picture::Place content = place_on_the_screen(dpy, window);
    const FrameExtents frame = frame_extents(dpy, window);
    DesktopWindow shown;
    window_size(dpy, window, &shown.width, &shown.height);
    // From content to outer frame: content of 640 x 480 at (101, 124) with edges left 1, right 1,
    // top 24 and bottom 1 becomes a window of 642 x 505 at (100, 100).
    shown.x = content.x - static_cast<int>(frame.left);
    shown.y = content.y - static_cast<int>(frame.top);
    shown.width += static_cast<int>(frame.left + frame.right);
    shown.height += static_cast<int>(frame.top + frame.bottom);
    shown.title = title_of(dpy, window);
    shown.app_id = window_class(dpy, window);
    shown.maximized = has_state(dpy, window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                      has_state(dpy, window, "_NET_WM_STATE_MAXIMIZED_HORZ");
    return shown;
}

Desktop desktop_of(const std::shared_ptr<XDesktopSession>& session)
{
    // The lambdas hold this plain pointer, and desktop.session below holds the ownership, so a
    // callback must not be called after the last owner of the session is gone.
    XDesktopSession* x = session.get();
    Desktop desktop;
    desktop.scratch = x->scratch;
    desktop.start_program = [x](const DesktopClient&, int, int) {
        Launch launch{{program_path()}, lay_out_shaders(x->scratch)};
        use_x_server(launch, x->server.display);
        launch.niceness = ProgramNiceness;
        DesktopProgram program{spawn(launch, x->scratch), {}};
        Image first_frame;
        // Returns once the window shows a picture and has been given the focus, so key events sent
        // afterwards reach it. The requested size is not used here.
        x->program = wait_for_window(x->dpy, program.child, &first_frame, ProgramStartTimeout);
        program.picture = place_on_the_screen(x->dpy, x->program);
        return program;
    };
    // X's key codes are the evdev codes moved by 8.
    desktop.key = [x](int code, bool down) {
        // The evdev code 30, the A key, is sent as 38.
        XTestFakeKeyEvent(x->dpy, static_cast<unsigned>(code + 8), down ? True : False, 0);
        XSync(x->dpy, False);
        sleep_seconds(0.003); // see key()
    };
    desktop.click = [x](int at_x, int at_y) {
        // The position is in screen coordinates, and the pointer moves there first, since a button
        // event lands wherever the pointer is.
        XTestFakeMotionEvent(x->dpy, DefaultScreen(x->dpy), at_x, at_y, 0);
        for (const Bool press : {True, False}) {
            XTestFakeButtonEvent(x->dpy, 1, press, 0);
            XSync(x->dpy, False);
            sleep_seconds(0.003);
        }
    };
    desktop.shoot_screen = [x] {
        const double before = now_seconds();
        Image screen = grab(x->dpy, DefaultRootWindow(x->dpy));
        const double after = now_seconds();
        // The pixels were read at some moment during the grab, so the shot carries its middle and
        // half its length: from 10.00 to 10.04 s gives 10.02 with 0.02 either way.
        return picture::Shot{(before + after) / 2, std::move(screen), (after - before) / 2};
    };
    // The lower left corner of the window's content, by its own first
    // change (shoot_fresh); no picture while the window is not shown (X
    // refuses to read an unmapped window's pixels).
    desktop.shoot_picture = [x](const DesktopProgram&, int width, int height) {
        if (!is_viewable(x->dpy, x->program))
            return picture::Shot{now_seconds(), Image{}, 0.0};
        picture::Shot shot = shoot_fresh(x->dpy, x->program);
        // Rows count from the top, so the lower left part starts at the difference of the heights:
        // 400 rows of a 600 high window begin at row 200. A window smaller than asked for gives an
        // empty image.
        shot.image =
            shot.image.width >= width && shot.image.height >= height
                ? picture::cropped(shot.image, 0, shot.image.height - height, width, height)
                : Image{};
        return shot;
    };
    desktop.window = [x](pid_t pid) -> std::optional<DesktopWindow> {
        const std::vector<long> owner =
            window_property(x->dpy, x->program, "_NET_WM_PID", XA_CARDINAL);
        if (x->program == 0 || owner.size() != 1 || owner[0] != pid)
            return std::nullopt;
        return as_desktop_window(x->dpy, x->program);
    };
    desktop.close = [x](const DesktopProgram&) {
        wm_close(x->server.display, x->program, x->scratch);
    };
    // This request goes over the session's own connection, while close, maximize and restore each
    // run wmctrl, which opens its own by the display's name.
    desktop.minimize = [x](const DesktopProgram&) { wm_minimize(x->dpy, x->program); };
    desktop.maximize = [x](const DesktopProgram&) {
        wm_maximize(x->server.display, x->program, x->scratch);
    };
    desktop.restore = [x](const DesktopProgram&) {
        wm_restore(x->server.display, x->program, x->scratch);
    };
    desktop.session = session;
    return desktop;
}

} // namespace

Desktop x_desktop(const std::string& scratch, const WindowManagerStart& start)
{
    XDesktopSession started;
    started.scratch = scratch;
    started.server = start_xvfb();
    // Wrapped as soon as the server runs, because the next two steps can throw; stop_x_desktop
    // then still stops the server, with the members not yet set left at null.
    const std::shared_ptr<XDesktopSession> session = ended_by(std::move(started), stop_x_desktop);
    session->dpy = open_display(session->server.display);
    session->window_manager = start(session->dpy, session->server.display, scratch);
    return desktop_of(session);
}

Display* display_of(const Desktop& desktop)
{
    // The cast is unchecked, so the desktop must come from x_desktop. The connection stays the
    // session's, which closes it; callers must not.
    return std::static_pointer_cast<XDesktopSession>(desktop.session)->dpy;
}

Window program_window_of(const Desktop& desktop)
{
    return std::static_pointer_cast<XDesktopSession>(desktop.session)->program;
}

std::string display_name_of(const Desktop& desktop)
{
    return std::static_pointer_cast<XDesktopSession>(desktop.session)->server.display;
}

} // namespace support
