#include "mutter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <glob.h>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "key_codes.h"
#include "program.h"
#include "wayland.h"
#include "xvfb.h"

namespace support {

namespace {

constexpr const char* Monitor = "Meta-0"; // mutter's name for its first virtual monitor
constexpr const char* Display = "wayland-0";

// What the session's processes run with: its own bus and runtime folder,
// settings in memory (nothing of the user's is read or written), and no
// accessibility bus to look for.
std::vector<std::string> session_environment(const Mutter& mutter)
{
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + mutter.runtime, "HOME=" + mutter.runtime,
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + mutter.runtime + "/bus",
                                 "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    if (!mutter.schemas.empty())
        env.push_back("GSETTINGS_SCHEMA_DIR=" + mutter.schemas);
    return env;
}

// The settings' schemas compiled into the runtime folder with one default
// changed, as a vendor's override file changes it: mutter's experimental
// feature that offers fractional scales.
void offer_fractional_scales(Mutter& mutter)
{
    const std::string dir = mutter.runtime + "/schemas";
    mkdir(dir.c_str(), 0755);
    const ToolRun copy =
        run_tool({"sh", "-c", "cp /usr/share/glib-2.0/schemas/*.xml \"$0\"", dir}, mutter.scratch);
    std::ofstream(dir + "/99_marvola.gschema.override")
        << "[org.gnome.mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
    const ToolRun compile = run_tool({"glib-compile-schemas", dir}, mutter.scratch);
    if (copy.status != 0 || compile.status != 0)
        throw std::runtime_error("cannot compile the settings' schemas (status " +
                                 std::to_string(copy.status) + ", " +
                                 std::to_string(compile.status) + "): " + copy.err + compile.err);
    run_tool({"chmod", "-R", "a+rX", dir}, mutter.scratch);
    mutter.schemas = dir;
}

Child start_as_session_user(Mutter& mutter, std::vector<std::string> argv, const char* name)
{
    Launch launch{std::move(argv), mutter.scratch};
    run_as_session_user(launch);
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"};
    launch.env = session_environment(mutter);
    const std::string output = mutter.scratch + "/" + name;
    mkdir(output.c_str(), 0755);
    return spawn(launch, output);
}

// mutter says which display its Xwayland has ("Using public X11 display
// :1"), and keeps the authority file in the runtime folder.
void find_xwayland(Mutter& mutter)
{
    const std::regex said("Using public X11 display (:[0-9]+)");
    std::smatch display;
    wait_until(
        [&] {
            const std::string log =
                read_file(mutter.process.err_path) + read_file(mutter.process.out_path);
            if (std::regex_search(log, display, said))
                mutter.x_display = display[1];
            mutter.x_authority = only_match(mutter.runtime + "/.mutter-Xwaylandauth.*");
            return !mutter.x_display.empty() && !mutter.x_authority.empty();
        },
        20.0);
    if (mutter.x_display.empty() || mutter.x_authority.empty())
        throw std::runtime_error("mutter started no Xwayland: " +
                                 read_file(mutter.process.err_path));
}

void start_remote(Mutter& mutter, const std::string& remote_client, double scale)
{
    // A copy the session's user can read, wherever the checkout is.
    const std::string script = mutter.runtime + "/mutter_remote.py";
    std::ofstream(script) << read_file(remote_client);
    chmod(script.c_str(), 0644);
    // Debian's python, whose dbus and GObject modules the client uses.
    Launch launch{{"/usr/bin/python3", script, Monitor, scale_text(scale)}, mutter.scratch};
    run_as_session_user(launch);
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    launch.env = session_environment(mutter);
    const std::string said =
        start_command_client(mutter.remote, launch, mutter.scratch + "/remote", 30.0);
    if (std::sscanf(said.c_str(), "ready %d", &mutter.screencast_node) != 1)
        throw std::runtime_error("the remote client names no screencast: " + said);
}

void send(const Mutter& mutter, const std::string& command)
{
    ask(mutter.remote, command, 10.0);
}

void move_pointer(const Mutter& mutter, int x, int y)
{
    send(mutter, "move " + std::to_string(x) + " " + std::to_string(y));
}

} // namespace

std::string mutter_unavailable(bool xwayland)
{
    const std::vector<std::string> tools{"mutter",      "dbus-daemon",    "pipewire",
                                         "wireplumber", "gst-launch-1.0", "glib-compile-schemas"};
    const auto missing = std::find_if(tools.begin(), tools.end(), [](const std::string& tool) {
        return find_on_path(tool).empty();
    });
    if (missing != tools.end())
        return "it needs " + *missing;
    return xwayland && find_on_path("Xwayland").empty() ? "it needs Xwayland" : "";
}

Mutter start_mutter(const std::string& scratch, const std::string& remote_client,
                    const DesktopScreen& screen)
{
    Mutter mutter;
    mutter.scratch = scratch;
    const int width = mutter.width = screen.width;
    const int height = mutter.height = screen.height;
    mutter.runtime = make_session_runtime_dir("mutter");
    try {
        if (screen.scale != static_cast<int>(screen.scale))
            offer_fractional_scales(mutter);
        mutter.bus = start_as_session_user(mutter,
                                           {"dbus-daemon", "--session", "--nofork",
                                            "--address=unix:path=" + mutter.runtime + "/bus"},
                                           "bus");
        wait_for_file(mutter.runtime + "/bus", mutter.bus, "the session bus");
        mutter.pipewire = start_as_session_user(mutter, {"pipewire"}, "pipewire");
        wait_for_file(mutter.runtime + "/pipewire-0", mutter.pipewire, "PipeWire");
        mutter.session_manager = start_as_session_user(mutter, {"wireplumber"}, "wireplumber");
        std::vector<std::string> argv{"mutter",
                                      "--headless",
                                      "--wayland",
                                      "--virtual-monitor",
                                      std::to_string(width) + "x" + std::to_string(height),
                                      "--wayland-display",
                                      Display};
        if (!screen.xwayland)
            argv.emplace_back("--no-x11");
        mutter.process = start_as_session_user(mutter, argv, "mutter");
        wait_for_file(mutter.runtime + "/" + Display, mutter.process, "mutter");
        if (screen.xwayland)
            find_xwayland(mutter);
        start_remote(mutter, remote_client, screen.scale);
        // Out of every window's way until a click needs it.
        move_pointer(mutter, width - 1, height - 1);
        // The session's first key makes its keyboard, and is not
        // delivered: a Shift, before there is any window; and a click on
        // the bare desktop, for the pointer's buttons.
        press_together(mutter, {EvKeyLeftShift});
        send(mutter, "button " + std::to_string(EvButtonLeft) + " 1");
        send(mutter, "button " + std::to_string(EvButtonLeft) + " 0");
        mutter.desktop = shoot_screen(mutter).image;
    } catch (...) {
        stop_mutter(mutter);
        throw;
    }
    return mutter;
}

void stop_mutter(Mutter& mutter)
{
    end_command_client(mutter.remote);
    // Asked to end, as a session ends it: with Xwayland, mutter made X
    // displays' sockets and lock files in the machine's own folders, and
    // takes them away as it ends. mutter 43 now and then spins in its
    // shutdown instead (its main thread busy for good), so what it leaves
    // goes after it.
    const pid_t process = mutter.process.pid;
    end_child(mutter.process, 2.0);
    for (const std::string& file : x_display_files(process))
        unlink(file.c_str());
    kill_child(mutter.session_manager);
    kill_child(mutter.pipewire);
    kill_child(mutter.bus);
    if (!mutter.runtime.empty())
        remove_tree(mutter.runtime);
    mutter.runtime.clear();
}

Launch on_mutter(const Mutter& mutter, std::vector<std::string> argv)
{
    return on_compositor(mutter.scratch, mutter.runtime, Display, std::move(argv));
}

void key(const Mutter& mutter, int code, bool down)
{
    send(mutter, "key " + std::to_string(code) + (down ? " 1" : " 0"));
}

void press_together(const Mutter& mutter, const std::vector<int>& codes)
{
    for (const int code : codes)
        key(mutter, code, true);
    sleep_seconds(0.02);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        key(mutter, *code, false);
}

void click(const Mutter& mutter, int x, int y)
{
    move_pointer(mutter, x, y);
    // An X11 client hears of the pointer through Xwayland, a step later: a
    // press sent before the pointer is there goes elsewhere now and then.
    if (!mutter.x_display.empty())
        wait_until(
            [&] {
                const ToolRun where = run_tool(
                    {"xdotool", "getmouselocation"}, mutter.scratch,
                    {"DISPLAY=" + mutter.x_display, "XAUTHORITY=" + mutter.x_authority}, 10.0);
                return where.out.rfind("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ",
                                       0) == 0;
            },
            5.0);
    // Held a moment, as a hand holds it: through Xwayland, a press released
    // and followed by the pointer's leaving at once is lost on a busy
    // machine.
    send(mutter, "button " + std::to_string(EvButtonLeft) + " 1");
    sleep_seconds(0.05);
    send(mutter, "button " + std::to_string(EvButtonLeft) + " 0");
    move_pointer(mutter, mutter.width - 1, mutter.height - 1);
}

namespace {

// The time mutter gave the frame a screencast capture handed over (its
// buffer's header: CLOCK_MONOTONIC, as the tests' clock), from pipewiresrc's
// log; nullopt where the log names none.
std::optional<double> frame_time(const std::string& log)
{
    static const std::regex pts(R"( pts (\d+), dts_offset )");
    std::smatch found;
    if (!std::regex_search(log, found, pts))
        return std::nullopt;
    return std::stod(found[1].str()) / 1e9;
}

// Raw RGBx rows (4 bytes a pixel, so no padding at a row's end) as an
// image; an empty one when the bytes are not one frame of that size.
Image rgbx_image(const std::string& bytes, int width, int height)
{
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (bytes.size() != 4 * count)
        return {};
    Image image{width, height, std::vector<uint32_t>(count)};
    const auto* rgbx = reinterpret_cast<const unsigned char*>(bytes.data()); // NOLINT
    for (size_t i = 0; i < count; ++i)
        image.pixels[i] = static_cast<uint32_t>(rgbx[4 * i]) << 16 |
                          static_cast<uint32_t>(rgbx[4 * i + 1]) << 8 | rgbx[4 * i + 2];
    return image;
}

} // namespace

picture::Shot shoot_screen(const Mutter& mutter)
{
    // The stream may hand over a buffer that holds no picture (PipeWire 1.4
    // with mutter 48, Debian 13's, now and then: GStreamer then fails on
    // it): a few tries.
    std::string why;
    for (int tries = 0; tries < 5; ++tries) {
        const double before = now_seconds();
        const ToolRun run =
            run_tool({"gst-launch-1.0", "-q", "pipewiresrc",
                      "path=" + std::to_string(mutter.screencast_node), "num-buffers=1", "!",
                      "videoconvert", "!", "video/x-raw,format=RGBx", "!", "fdsink"},
                     mutter.scratch,
                     {"XDG_RUNTIME_DIR=" + mutter.runtime, "GST_DEBUG=pipewiresrc:6",
                      "GST_DEBUG_NO_COLOR=1"},
                     20.0);
        const double after = now_seconds();
        Image image = run.status == 0 ? rgbx_image(run.out, mutter.width, mutter.height) : Image{};
        if (image.width == mutter.width && image.height == mutter.height) {
            // A capture takes long on a busy machine, its frame early in
            // it, so the frame's own time dates it, to within a frame; the
            // middle of the run where the log gives none. mutter hands over
            // its last frame first, an old one while the screen stays
            // still: the newest when the capture began, so still the
            // screen's picture at its start, which then dates it. Raw rows,
            // not a PNG, whose encoding would take much of a capture.
            const std::optional<double> recorded = frame_time(run.err);
            if (recorded && *recorded > before - 1.0 && *recorded < after)
                return {*recorded, std::move(image), 1.0 / 60};
            if (recorded && *recorded <= before - 1.0)
                return {before, std::move(image), 1.0 / 60};
            return {(before + after) / 2, std::move(image), (after - before) / 2};
        }
        why = "(" + std::to_string(image.width) + " x " + std::to_string(image.height) +
              ", status " + std::to_string(run.status) +
              "): " + run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    }
    throw std::runtime_error("the screencast gave no picture of the screen " + why);
}

namespace {

// mutter paints its background anew, dithered a little differently, once
// a window is there (many of its pixels a level off in a channel): a pixel
// within two levels of the bare desktop's is the desktop's.
bool is_the_desktops(const Mutter& mutter, const Image& screen, int x, int y)
{
    const uint32_t a = screen.at(x, y);
    const uint32_t b = mutter.desktop.at(x, y);
    for (int shift = 0; shift < 24; shift += 8) {
        const int difference =
            static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > 2 || difference < -2)
            return false;
    }
    return true;
}

} // namespace

Bounds changed_bounds(const Mutter& mutter, const Image& screen)
{
    int left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (!is_the_desktops(mutter, screen, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

long desktop_pixels_within(const Mutter& mutter, const Image& screen, const Bounds& bounds)
{
    long same = 0;
    for (int y = bounds.y; y < bounds.y + bounds.height; ++y)
        for (int x = bounds.x; x < bounds.x + bounds.width; ++x)
            same += is_the_desktops(mutter, screen, x, y) ? 1 : 0;
    return same;
}

picture::Shot shoot_picture(const Mutter& mutter, int width, int height)
{
    return picture_in(shoot_screen(mutter), width, height);
}

std::optional<picture::Place> settled_picture(const Mutter& mutter, int width, int height,
                                              double timeout_s)
{
    std::optional<picture::Place> last;
    std::optional<picture::Place> next;
    wait_until(
        [&] {
            next = picture::find_scene(shoot_screen(mutter).image, width, height);
            const bool settled = next && last && next->x == last->x && next->y == last->y;
            last = next;
            return settled;
        },
        timeout_s, 0.0);
    return next;
}

namespace {

Desktop desktop_of(const std::shared_ptr<Mutter>& session)
{
    Mutter* mutter = session.get();
    Desktop desktop;
    desktop.scratch = session->scratch;
    desktop.start_program = [mutter](const DesktopClient& client, int width, int height) {
        Launch launch = client.x11() ? on_xwayland(mutter->scratch, mutter->x_display,
                                                   mutter->x_authority, {program_path()})
                                     : on_mutter(*mutter, {program_path()});
        run_against(launch, client, mutter->scratch);
        DesktopProgram program{spawn(launch, mutter->scratch), {}};
        program.picture = await_the_picture([mutter] { return shoot_screen(*mutter); }, {},
                                            program.child, width, height, mutter->scratch);
        return program;
    };
    desktop.key = [mutter](int code, bool down) { key(*mutter, code, down); };
    desktop.click = [mutter](int x, int y) { click(*mutter, x, y); };
    desktop.shoot_screen = [mutter] { return shoot_screen(*mutter); };
    desktop.shoot_picture = [mutter](const DesktopProgram&, int width, int height) {
        return shoot_picture(*mutter, width, height);
    };
    // mutter's own shortcuts, on the window that has the focus: the
    // program's, the only one.
    desktop.close = [mutter](const DesktopProgram&) {
        press_together(*mutter, {EvKeyLeftAlt, EvKeyF4});
    };
    desktop.minimize = [mutter](const DesktopProgram&) {
        press_together(*mutter, {EvKeyLeftMeta, EvKeyH});
    };
    desktop.maximize = [mutter](const DesktopProgram&) {
        press_together(*mutter, {EvKeyLeftMeta, EvKeyUp});
    };
    desktop.session = session;
    return desktop;
}

} // namespace

namespace {

DesktopLimits mutter_limits()
{
    DesktopLimits limits;
    limits.no_window_list =
        "only gnome-shell's introspection lists windows, and gnome-shell needs logind";
    limits.no_restore = "mutter without GNOME's shell has no task bar or switcher that brings a "
                        "minimized window back";
    return limits;
}

} // namespace

DesktopKind mutter_desktop(const std::string& remote_client)
{
    return {"mutter",
            [](const DesktopScreen& screen) { return mutter_unavailable(screen.xwayland); },
            [remote_client](const std::string& scratch, const DesktopScreen& screen) {
                auto session = ended_by(start_mutter(scratch, remote_client, screen), stop_mutter);
                return desktop_of(session);
            },
            // Over a longer run of readable steps than elsewhere: a
            // capture's run lengthens a step, and one too long to be read
            // is left out; the longer the whole, the less a frame's time off
            // by a frame moves the speed.
            2.4, mutter_limits()};
}

Mutter& mutter_of(const Desktop& desktop)
{
    return *std::static_pointer_cast<Mutter>(desktop.session);
}

} // namespace support
