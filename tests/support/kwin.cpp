#include "kwin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "program.h"
#include "weston.h"
#include "xvfb.h"

namespace support {

namespace {

// KWin lets only clients of its own user use its fake input and its
// screenshots: KWin and both clients run as the session's user.
constexpr const char* Display = "wayland-0";
constexpr int EvKeyLeftShift = 42;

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

// A client that reads its commands on descriptor 3 and answers on its
// output; ready once it says so.
Child start_client(const Kwin& kwin, std::vector<std::string> argv, const char* name,
                   int& commands_fd)
{
    int commands[2];
    if (pipe(commands) != 0)
        throw std::runtime_error("no pipe for a client");
    Launch launch = as_session_user(kwin, std::move(argv));
    launch.env.push_back(std::string("WAYLAND_DISPLAY=") + Display);
    launch.stdout_to_pipe = true;
    launch.extra_fds.push_back(commands[0]);
    Child child = spawn_in(launch, kwin.scratch, name);
    close(commands[0]);
    commands_fd = commands[1];
    const std::string said = read_lines(child.out_pipe, 1, 30.0);
    if (said != "ready\n")
        throw std::runtime_error(std::string(name) + " is not ready: " + said +
                                 read_file(child.err_path));
    return child;
}

// A command to a client, and its answer: the lines it wrote before "ok".
std::string ask(const Child& client, int commands, const std::string& command)
{
    const std::string line = command + "\n";
    if (write(commands, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("a client does not read its commands");
    // Its lines come in chunks of any size; the answer ends with a line of
    // its own, "ok" or "failed: WHY".
    std::string said;
    for (;;) {
        const std::string next = read_lines(client.out_pipe, 1, 20.0);
        if (next.empty())
            throw std::runtime_error("\"" + command + "\" had no answer: " + said);
        said += next;
        const size_t last = said.rfind('\n', said.size() - 2);
        const std::string last_line = said.substr(last == std::string::npos ? 0 : last + 1);
        if (last_line == "ok\n")
            return said.substr(0, said.size() - last_line.size());
        if (last_line.rfind("failed", 0) == 0)
            throw std::runtime_error("\"" + command + "\" " + last_line);
    }
}

void move_pointer(const Kwin& kwin, int x, int y)
{
    ask(kwin.remote, kwin.remote_commands, "move " + std::to_string(x) + " " + std::to_string(y));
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

bool has_a_render_node()
{
    glob_t found{};
    const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

} // namespace

std::string kwin_unavailable()
{
    // KWin 6 (Debian 13's) on its virtual backend without a GPU's render
    // node composites with QPainter ("Attempting to load the QPainter
    // scene"), where its screenshot effect does not run ("Effect is not
    // supported: screenshot"): KWin 5 draws with llvmpipe there.
    if (kwin_major_version() >= 6 && !has_a_render_node())
        return "KWin 6 without a GPU render node composites with QPainter, where its screenshot "
               "interface, which the pictures come through, does not run";
    const std::vector<std::string> tools{"kwin_wayland", "dbus-daemon"};
    const auto missing = std::find_if(tools.begin(), tools.end(), [](const std::string& tool) {
        return find_on_path(tool).empty();
    });
    return missing == tools.end() ? "" : "it needs " + *missing;
}

Kwin start_kwin(const std::string& scratch, const std::string& remote_client,
                const std::string& screenshot_client, int width, int height, double scale)
{
    Kwin kwin;
    kwin.scratch = scratch;
    kwin.width = width;
    kwin.height = height;
    kwin.scale = scale;
    kwin.runtime = make_session_runtime_dir("kwin");
    try {
        kwin.bus = spawn_in(as_session_user(kwin, {"dbus-daemon", "--session", "--nofork",
                                                   "--address=unix:path=" + kwin.runtime + "/bus"}),
                            scratch, "bus");
        wait_for_file(kwin.runtime + "/bus", kwin.bus, "the session bus");
        char scale_text[32];
        std::snprintf(scale_text, sizeof scale_text, "%g", scale);
        Launch launch = as_session_user(
            kwin, {copied(kwin, find_on_path("kwin_wayland"), "kwin_wayland"), "--virtual",
                   "--width", std::to_string(width), "--height", std::to_string(height), "--scale",
                   scale_text, "--socket", Display, "--no-lockscreen", "--no-global-shortcuts"});
        // Its fake input and its screenshots for clients of its own user,
        // without asking.
        launch.env.insert(launch.env.end(), {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1",
                                             "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"});
        kwin.process = spawn_in(launch, scratch, "kwin");
        wait_for_file(kwin.runtime + "/" + Display, kwin.process, "KWin");
        kwin.remote = start_client(kwin, {copied(kwin, remote_client, "kwin_remote")}, "remote",
                                   kwin.remote_commands);
        kwin.shooter = start_client(
            kwin, {"/usr/bin/python3", copied(kwin, screenshot_client, "kwin_screenshot.py")},
            "screenshot", kwin.shooter_commands);
        // Out of every window's way until a click needs it; a first key and
        // click before there is any window, as on mutter.
        move_pointer(kwin, width - 1, height - 1);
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
    kill_child(kwin.shooter);
    kill_child(kwin.remote);
    for (int* fd : {&kwin.remote_commands, &kwin.shooter_commands}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    kill_child(kwin.process);
    kill_child(kwin.bus);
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
    ask(kwin.remote, kwin.remote_commands, "key " + std::to_string(code) + (down ? " 1" : " 0"));
}

void click(const Kwin& kwin, int x, int y)
{
    move_pointer(kwin, x, y);
    ask(kwin.remote, kwin.remote_commands, "button 272 1");
    ask(kwin.remote, kwin.remote_commands, "button 272 0");
    move_pointer(kwin, kwin.width - 1, kwin.height - 1);
}

std::vector<KwinWindow> windows(const Kwin& kwin)
{
    std::istringstream lines(ask(kwin.remote, kwin.remote_commands, "windows"));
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
    ask(kwin.remote, kwin.remote_commands, "close " + std::to_string(pid));
}

void minimize_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, kwin.remote_commands, "minimize " + std::to_string(pid));
}

void maximize_window(const Kwin& kwin, pid_t pid)
{
    ask(kwin.remote, kwin.remote_commands, "maximize " + std::to_string(pid));
}

picture::Shot shoot_screen(const Kwin& kwin)
{
    const std::string path = kwin.runtime + "/screen.ppm";
    double before = now_seconds();
    const std::string said = ask(kwin.shooter, kwin.shooter_commands, "shot " + path);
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
    picture::Shot shot = shoot_screen(kwin);
    const std::optional<picture::Place> place = picture::find_scene(shot.image, width, height);
    shot.image = place ? picture::cropped(shot.image, place->x, place->y, width, height) : Image{};
    return shot;
}

KwinProgram start_program_on(const Kwin& kwin, const std::string& glfw_dir, int width, int height)
{
    Launch launch = on_kwin(kwin, {program_path()});
    launch.cwd = lay_out_shaders(kwin.scratch);
    launch.env.push_back("LD_LIBRARY_PATH=" + glfw_dir);
    KwinProgram program{spawn(launch, kwin.scratch), {}};
    std::optional<picture::Place> shown;
    Image screen;
    const bool shown_or_ended = wait_until(
        [&] {
            screen = shoot_screen(kwin).image;
            shown = picture::find_scene(screen, width, height);
            return (shown && find_window(kwin, program.child.pid)) ||
                   wait_exit(program.child, 0.0) >= 0;
        },
        ProgramStartTimeout);
    if (!shown) {
        save_ppm(screen, kwin.scratch + "/screen.ppm");
        if (shown_or_ended)
            throw std::runtime_error("the program ended before its picture showed: " +
                                     read_file(program.child.err_path));
        throw std::runtime_error("no picture of the scene on the screen after " +
                                 std::to_string(static_cast<int>(ProgramStartTimeout)) + " s");
    }
    program.picture = *shown;
    return program;
}

} // namespace support
