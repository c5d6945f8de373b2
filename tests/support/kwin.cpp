#include "kwin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// KWin lets only clients of its own user use its fake input and its
// screenshots: KWin and both clients run as the session's user.
constexpr const char* Display = "wayland-0";

std::vector<std::string> session_environment(const Kwin& kwin)
{
    return {"XDG_RUNTIME_DIR=" + kwin.runtime, "HOME=" + kwin.runtime,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + kwin.runtime + "/bus", "NO_AT_BRIDGE=1"};
}

Launch as_session_user(const Kwin& kwin, std::vector<std::string> argv)
{
    Launch launch{std::move(argv), kwin.scratch};
    run_as_session_user(launch);
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"};
    launch.env = session_environment(kwin);
    return launch;
}

Child spawn_in(const Launch& launch, const std::string& scratch, const char* name)
{
    const std::string output = scratch + "/" + name;
    mkdir(output.c_str(), 0755);
    return spawn(launch, output);
}

// A copy in the runtime folder, which the session's user can read
// wherever the checkout is. The copy of KWin's binary is also without the
// file capability the installed one carries, which an unprivileged start
// may not gain (it then fails with "Operation not permitted").
std::string copied(const Kwin& kwin, const std::string& path, const char* name)
{
    std::string copy = kwin.runtime + "/" + name;
    std::ofstream(copy, std::ios::binary) << read_file(path);
    if (chmod(copy.c_str(), 0755) != 0)
        throw std::runtime_error("cannot copy " + path);
    return copy;
}

// A client of the session's user's, on KWin's display; ready once it says so.
void start_client(const Kwin& kwin, CommandClient& client, std::vector<std::string> argv,
                  const char* name)
{
    Launch launch = as_session_user(kwin, std::move(argv));
    launch.env.push_back(std::string("WAYLAND_DISPLAY=") + Display);
    start_command_client(client, launch, kwin.scratch + "/" + name, 30.0);
}

void move_pointer(const Kwin& kwin, int x, int y)
{
    ask(kwin.remote, "move " + std::to_string(x) + " " + std::to_string(y));
}

Image read_ppm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int largest = 0;
    in >> magic >> width >> height >> largest;
    in.get();
    Image image{width, height, {}};
    if (magic != "P6" || largest != 255 || width <= 0 || height <= 0)
        return {};
    image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (long i = 0; i < static_cast<long>(width) * height; ++i) {
        unsigned char rgb[3];
        if (!in.read(reinterpret_cast<char*>(rgb), 3))
            return {};
        image.pixels.push_back(static_cast<uint32_t>(rgb[0]) << 16 |
                               static_cast<uint32_t>(rgb[1]) << 8 | rgb[2]);
    }
    return image;
}

} // namespace

namespace {

// The installed KWin's major version, from its package (the installed
// binary itself cannot be run here: see copied); 0 where none is.
int kwin_major_version()
{
    FILE* query = popen("dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null", "r");
    if (query == nullptr)
        return 0;
    char version[128] = "";
    const bool read = std::fgets(version, sizeof version, query) != nullptr;
    pclose(query);
    if (!read)
        return 0;
    const char* number = std::strchr(version, ':'); // past the epoch
    return std::atoi(number != nullptr ? number + 1 : version);
}

// KWin 6 (Debian 13's) runs nested, the one window of a headless sway of
// its own, whose screen copy pictures it. Without a GPU's render node KWin
// 6 composites with QPainter, on its virtual backend as nested in an X
// server, and there neither its screenshot interface runs ("Effect is not
// supported: screenshot") nor its screencast ("OpenGL compositing is
// required for screencasting"): nothing of its own pictures its screen.
// KWin 5 draws with llvmpipe on its virtual backend, and pictures itself.
bool nested()
{
    return kwin_major_version() >= 6;
}

} // namespace

std::string kwin_unavailable()
{
    std::vector<std::string> tools{"kwin_wayland", "dbus-daemon", "dbus-send"};
    if (nested())
        tools.insert(tools.end(), {"sway", "grim"});
    const auto missing = std::find_if(tools.begin(), tools.end(), [](const std::string& tool) {
        return find_on_path(tool).empty();
    });
    return missing == tools.end() ? "" : "it needs " + *missing;
}

namespace {

// KWin's Xwayland: its display is the one whose lock file names KWin, which
// makes the display's socket itself, and its authority file is in the
// runtime folder.
void find_xwayland(Kwin& kwin)
{
    kwin.x_display = x_display_made_by(kwin.process, 20.0);
    if (kwin.x_display.empty())
        throw std::runtime_error("KWin started no Xwayland: " + read_file(kwin.process.err_path));
    kwin.x_authority = only_match(kwin.runtime + "/xauth_*");
}

// The size of KWin's screen in its logical units.
int logical(int pixels, double scale)
{
    return static_cast<int>(std::lround(pixels / scale));
}

// KWin 5 on its virtual backend, of the screen's size and scale.
Launch virtual_kwin(const Kwin& kwin, const DesktopScreen& screen)
{
    return as_session_user(kwin,
                           {copied(kwin, find_on_path("kwin_wayland"), "kwin_wayland"), "--virtual",
                            "--width", std::to_string(screen.width), "--height",
                            std::to_string(screen.height), "--scale", scale_text(screen.scale),
                            "--socket", Display, "--no-lockscreen", "--no-global-shortcuts"});
}

// KWin 6 keeps its screens' settings as Plasma's display settings leave
// them, and gives a screen it has none for a scale of its own choosing (1
// for one of unknown size): the nested one's ("WL-0") are written as a user
// would have set them.
void write_screen_settings(const Kwin& kwin, const DesktopScreen& screen)
{
    const std::string settings =
        R"([{"name": "outputs", "data": [{"connectorName": "WL-0", "scale": )" +
        scale_text(screen.scale) + R"(, "mode": {"width": )" + std::to_string(screen.width) +
        R"(, "height": )" + std::to_string(screen.height) +
        R"(, "refreshRate": 60000}}]}, {"name": "setups", "data": [{"lidClosed": false, )"
        R"("outputs": [{"enabled": true, "outputIndex": 0, "position": {"x": 0, "y": 0}, )"
        R"("priority": 0}]}]}])"
        "\n";
    const std::string path = kwin.runtime + "/kwinoutputconfig.json";
    std::ofstream file(path);
    if (!(file << settings) || !file.flush())
        throw std::runtime_error("cannot write KWin's screen settings " + path);
}

// KWin 6 as the one window of a headless sway of its own, whose output it
// fills: KWin's screen is sway's output, pixel for pixel. KWin draws its
// window at a whole scale (2 for its screen's 1.5), which sway's output
// has, so that sway shows each of KWin's pixels as one of its own.
Launch nested_kwin(Kwin& kwin, const DesktopScreen& screen)
{
    SwayOutput output;
    output.width = screen.width;
    output.height = screen.height;
    output.scale = std::ceil(screen.scale);
    output.host = true;
    kwin.host = start_sway(kwin.scratch, "", output);
    write_screen_settings(kwin, screen);
    const std::string host = display_socket(*kwin.host);
    Launch launch = as_session_user(
        kwin,
        {copied(kwin, find_on_path("kwin_wayland"), "kwin_wayland"), "--wayland-display", host,
         "--width", std::to_string(logical(screen.width, screen.scale)), "--height",
         std::to_string(logical(screen.height, screen.scale)), "--scale", scale_text(screen.scale),
         "--socket", Display, "--no-lockscreen", "--no-global-shortcuts"});
    launch.env.insert(launch.env.end(),
                      {"WAYLAND_DISPLAY=" + host, "XDG_CONFIG_HOME=" + kwin.runtime});
    return launch;
}

} // namespace

Kwin start_kwin(const std::string& scratch, const std::string& remote_client,
                const std::string& screenshot_client, const DesktopScreen& screen)
{
    Kwin kwin;
    kwin.scratch = scratch;
    kwin.width = screen.width;
    kwin.height = screen.height;
    kwin.scale = screen.scale;
    kwin.runtime = make_session_runtime_dir("kwin");
    try {
        kwin.bus = spawn_in(as_session_user(kwin, {"dbus-daemon", "--session", "--nofork",
                                                   "--address=unix:path=" + kwin.runtime + "/bus"}),
                            scratch, "bus");
        wait_for_file(kwin.runtime + "/bus", kwin.bus, "the session bus");
        Launch launch = nested() ? nested_kwin(kwin, screen) : virtual_kwin(kwin, screen);
        if (screen.xwayland) {
            make_x_socket_folder();
            launch.argv.emplace_back("--xwayland");
        }
        // Its fake input and its screenshots for clients of its own user,
        // without asking.
        launch.env.insert(launch.env.end(), {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1",
                                             "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"});
        kwin.process = spawn_in(launch, scratch, "kwin");
        wait_for_file(kwin.runtime + "/" + Display, kwin.process, "KWin");
        if (screen.xwayland) {
            find_xwayland(kwin);
            let_the_tests_in(scratch, kwin.x_display, kwin.x_authority);
        }
        start_client(kwin, kwin.remote, {copied(kwin, remote_client, "kwin_remote")}, "remote");
        if (!kwin.host)
            start_client(
                kwin, kwin.shooter,
                {"/usr/bin/python3", copied(kwin, screenshot_client, "kwin_screenshot.py")},
                "screenshot");
        // Out of every window's way until a click needs it; a first key and
        // click before there is any window, as on mutter.
        move_pointer(kwin, kwin.width - 1, kwin.height - 1);
        key(kwin, EvKeyLeftShift, true);
        key(kwin, EvKeyLeftShift, false);
    } catch (...) {
        stop_kwin(kwin);
        throw;
    }
    return kwin;
}

void stop_kwin(Kwin& kwin)
{
    end_command_client(kwin.shooter);
    end_command_client(kwin.remote);
    // What KWin made for its Xwayland in the machine's folders goes with it.
    kill_leaving_no_x_display(kwin.process);
    kill_child(kwin.bus);
    if (kwin.host)
        stop_sway(*kwin.host);
    kwin.host.reset();
    if (!kwin.runtime.empty())
        remove_tree(kwin.runtime);
    kwin.runtime.clear();
}

Launch on_kwin(const Kwin& kwin, std::vector<std::string> argv)
{
    return on_compositor(kwin.scratch, kwin.runtime, Display, std::move(argv));
}

void key(const Kwin& kwin, int code, bool down)
{
    ask(kwin.remote, "key " + std::to_string(code) + (down ? " 1" : " 0"));
}

void click(const Kwin& kwin, int x, int y)
{
    move_pointer(kwin, x, y);
    // Held a moment, as a hand holds it, and left a moment before the
    // pointer goes: through Xwayland a press released and followed at once
    // by the pointer's leaving was lost on a busy machine (as on mutter's).
    ask(kwin.remote, "button " + std::to_string(EvButtonLeft) + " 1");
    sleep_seconds(0.05);
    ask(kwin.remote, "button " + std::to_string(EvButtonLeft) + " 0");
    sleep_seconds(0.05);
    move_pointer(kwin, kwin.width - 1, kwin.height - 1);
}

std::vector<KwinWindow> windows(const Kwin& kwin)
{
    std::istringstream lines(ask(kwin.remote, "windows"));
    std::vector<KwinWindow> found;
    std::string line;
    while (std::getline(lines, line)) {
        KwinWindow window;
        char names[600] = "";
        if (std::sscanf(line.c_str(), "window %d %d %d %d %d %u %599[^\n]", &window.pid, &window.x,
                        &window.y, &window.width, &window.height, &window.state, names) < 6)
            continue;
        const std::string both = names;
        const size_t bar = both.find('|');
        window.app_id = both.substr(0, bar);
        window.title = bar == std::string::npos ? "" : both.substr(bar + 1);
        found.push_back(window);
    }
    return found;
}

std::optional<KwinWindow> find_window(const Kwin& kwin, pid_t pid)
{
    const std::vector<KwinWindow> shown = windows(kwin);
    const auto ours = std::find_if(shown.begin(), shown.end(),
                                   [pid](const KwinWindow& window) { return window.pid == pid; });
    return ours == shown.end() ? std::nullopt : std::optional<KwinWindow>(*ours);
}

void close_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, "close " + std::to_string(pid));
}

void minimize_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, "minimize " + std::to_string(pid));
}

void restore_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, "restore " + std::to_string(pid));
}

void maximize_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, "maximize " + std::to_string(pid));
}

void activate_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, "activate " + std::to_string(pid));
}

std::string decoration_plugin(const Kwin& kwin)
{
    const Launch ask_kwin =
        as_session_user(kwin, {"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin",
                               "/KWin", "org.kde.KWin.supportInformation"});
    const ToolRun run = run_tool(ask_kwin.argv, kwin.scratch, ask_kwin.env, 20.0);
    if (run.status != 0)
        throw std::runtime_error("KWin gave no support information: " + run.err);
    // A section headed "Decoration", and among its lines
    // "Plugin: org.kde.breeze".
    const size_t section = run.out.find("\nDecoration\n");
    const size_t line = run.out.find("\nPlugin: ", section);
    if (section == std::string::npos || line == std::string::npos)
        return "";
    const size_t from = line + std::strlen("\nPlugin: ");
    return run.out.substr(from, run.out.find('\n', from) - from);
}

picture::Shot shoot_screen(const Kwin& kwin)
{
    if (kwin.host) {
        const SwayOutput& output = kwin.host->output;
        return shoot(*kwin.host, 0, 0, logical(output.width, output.scale),
                     logical(output.height, output.scale));
    }
    const std::string path = kwin.runtime + "/screen.ppm";
    double before = now_seconds();
    const std::string said = ask(kwin.shooter, "shot " + path);
    double after = now_seconds();
    // Between the request and KWin's answer, by the client's monotonic
    // clock (the tests' own): what the client does with the picture after
    // it (on a busy machine, much of the run) does not widen its time.
    std::sscanf(said.c_str(), "taken %lf %lf", &before, &after);
    Image image = read_ppm(path);
    if (image.width == 0)
        throw std::runtime_error("KWin's screenshot gave no picture");
    return {(before + after) / 2, std::move(image), (after - before) / 2};
}

picture::Shot shoot_picture(const Kwin& kwin, int width, int height)
{
    return picture_in(shoot_screen(kwin), width, height);
}

namespace {

DesktopWindow as_desktop_window(const KwinWindow& window)
{
    DesktopWindow shown;
    shown.x = window.x;
    shown.y = window.y;
    shown.width = window.width;
    shown.height = window.height;
    shown.title = window.title;
    shown.app_id = window.app_id;
    shown.maximized = window.maximized();
    return shown;
}

Desktop desktop_of(const std::shared_ptr<Kwin>& session)
{
    Kwin* kwin = session.get();
    Desktop desktop;
    desktop.scratch = session->scratch;
    desktop.key = [kwin](int code, bool down) { key(*kwin, code, down); };
    desktop.click = [kwin](int x, int y) { click(*kwin, x, y); };
    desktop.shoot_screen = [kwin] { return shoot_screen(*kwin); };
    desktop.shoot_picture = [kwin](const DesktopProgram&, int width, int height) {
        return shoot_picture(*kwin, width, height);
    };
    desktop.window = [kwin](pid_t pid) -> std::optional<DesktopWindow> {
        const std::optional<KwinWindow> window = find_window(*kwin, pid);
        return window ? std::optional<DesktopWindow>(as_desktop_window(*window)) : std::nullopt;
    };
    desktop.close = [kwin](const DesktopProgram& p) { close_window(*kwin, p.child.pid); };
    desktop.minimize = [kwin](const DesktopProgram& p) { minimize_window(*kwin, p.child.pid); };
    desktop.maximize = [kwin](const DesktopProgram& p) { maximize_window(*kwin, p.child.pid); };
    desktop.restore = [kwin](const DesktopProgram& p) { restore_window(*kwin, p.child.pid); };
    desktop.start_program = [kwin](const DesktopClient& client, int width, int height) {
        Launch launch = client.x11() ? on_xwayland(kwin->scratch, kwin->x_display,
                                                   kwin->x_authority, {program_path()})
                                     : on_kwin(*kwin, {program_path()});
        run_against(launch, client, kwin->scratch);
        DesktopProgram program{spawn(launch, kwin->scratch), {}};
        program.picture =
            await_the_picture([kwin] { return shoot_screen(*kwin); },
                              [kwin](pid_t pid) { return find_window(*kwin, pid).has_value(); },
                              program.child, width, height, kwin->scratch);
        return program;
    };
    desktop.session = session;
    return desktop;
}

} // namespace

DesktopKind kwin_desktop(const std::string& remote_client, const std::string& screenshot_client)
{
    return {"kwin",
            [](const DesktopScreen& screen) {
                std::string missing = kwin_unavailable();
                if (!missing.empty() || !screen.xwayland)
                    return missing;
                return find_on_path("Xwayland").empty() ? std::string("it needs Xwayland")
                                                        : std::string();
            },
            [remote_client, screenshot_client](const std::string& scratch,
                                               const DesktopScreen& screen) {
                auto session = ended_by(
                    start_kwin(scratch, remote_client, screenshot_client, screen), stop_kwin);
                return desktop_of(session);
            },
            1.6};
}

Kwin& kwin_of(const Desktop& desktop)
{
    return *std::static_pointer_cast<Kwin>(desktop.session);
}

} // namespace support
