#include "sway.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "key_codes.h"
#include "program.h"
#include "xvfb.h"

namespace support {

namespace {

void write_config(const std::string& path, const SwayOutput& output)
{
    // Xwayland only where asked for (started with sway, not on an X
    // client's first call), a title bar on every window (none on a host),
    // and the pointer hidden once still, which sway would otherwise draw
    // into every picture.
    const std::string config =
        std::string(output.xwayland ? "xwayland force\n" : "xwayland disable\n") +
        "output HEADLESS-1 resolution " + std::to_string(output.width) + "x" +
        std::to_string(output.height) + " scale " + scale_text(output.scale) +
        " bg #ff00ff solid_color\n" +
        (output.host ? "default_border none\n" : "default_border normal\n") +
        "focus_follows_mouse no\n"
        "seat * hide_cursor 100\n" +
        std::string(output.floating_from_the_start
                        ? "for_window [title=\"^Marvola 2022$\"] floating enable\n"
                        : "");
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || std::fputs(config.c_str(), file) < 0 || std::fclose(file) != 0)
        throw std::runtime_error("cannot write sway's configuration " + path);
}

Launch sway_launch(const Sway& sway, const std::string& config)
{
    // sway refuses to run as root.
    Launch launch{{"sway", "-c", config}, sway.scratch};
    run_as_session_user(launch);
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK"};
    launch.env = {"XDG_RUNTIME_DIR=" + sway.runtime, "HOME=" + sway.runtime,
                  "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
    return launch;
}

void wait_for_sockets(Sway& sway)
{
    const bool up = wait_until(
        [&] {
            sway.ipc = only_match(sway.runtime + "/sway-ipc.*.sock");
            return (!sway.ipc.empty() && access(display_socket(sway).c_str(), F_OK) == 0) ||
                   wait_exit(sway.process, 0.0) >= 0;
        },
        20.0);
    if (!up || sway.ipc.empty())
        throw std::runtime_error("sway did not start: " + read_file(sway.process.err_path));
}

// What sway's clients run with, to reach this sway only.
std::vector<std::string> sway_environment(const Sway& sway)
{
    // No render device here: Mesa is asked for its software renderer at
    // once (see on_compositor).
    return {"XDG_RUNTIME_DIR=" + sway.runtime, "WAYLAND_DISPLAY=wayland-1", "SWAYSOCK=" + sway.ipc,
            "LIBGL_ALWAYS_SOFTWARE=1"};
}

void send(const Sway& sway, const std::string& command)
{
    ask(sway.input, command, 10.0);
}

void collect_windows(const nlohmann::json& node, std::vector<SwayWindow>& found, bool floating)
{
    if (node.contains("pid") && node["pid"].is_number()) {
        SwayWindow window;
        window.title = node.value("name", "");
        if (node.contains("app_id") && node["app_id"].is_string())
            window.app_id = node["app_id"].get<std::string>();
        else if (node.contains("window_properties"))
            window.app_id = node["window_properties"].value("class", "");
        window.pid = node["pid"].get<pid_t>();
        const nlohmann::json& rect = node["rect"];
        const nlohmann::json& content = node["window_rect"];
        window.x = rect["x"].get<int>() + content["x"].get<int>();
        window.y = rect["y"].get<int>() + content["y"].get<int>();
        window.width = content["width"].get<int>();
        window.height = content["height"].get<int>();
        window.title_bar = node["deco_rect"]["height"].get<int>();
        window.floating = floating;
        window.visible = node.value("visible", false);
        found.push_back(window);
    }
    for (const nlohmann::json& child : node.value("nodes", nlohmann::json::array()))
        collect_windows(child, found, floating);
    for (const nlohmann::json& child : node.value("floating_nodes", nlohmann::json::array()))
        collect_windows(child, found, true);
}

// Compares place and size only; a changed title, title bar or visibility does not count as a move.
bool same_place(const SwayWindow& a, const SwayWindow& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// sway's Xwayland, started with it: its display is the one whose lock file
// names sway, which makes the display's socket itself.
void find_xwayland(Sway& sway)
{
    sway.x_display = x_display_made_by(sway.process, 20.0);
    if (sway.x_display.empty())
        throw std::runtime_error("sway started no Xwayland: " + read_file(sway.process.err_path));
}

} // namespace

Sway start_sway(const std::string& scratch, const std::string& input_client,
                const SwayOutput& output)
{
    Sway sway;
    sway.scratch = scratch;
    sway.output = output;
    sway.runtime = make_session_runtime_dir("sway");
    try {
        const std::string config = sway.runtime + "/config";
        write_config(config, output);
        mkdir((scratch + "/sway").c_str(), 0755);
        sway.process = spawn(sway_launch(sway, config), scratch + "/sway");
        wait_for_sockets(sway);
        if (output.xwayland) {
            find_xwayland(sway);
            let_the_tests_in(scratch, sway.x_display, "");
        }
        if (!input_client.empty()) {
            start_command_client(sway.input, on_sway(sway, {input_client}), scratch + "/input",
                                 10.0);
            // Out of every window's way until a click needs it.
            move_pointer(sway, 0, 0);
        }
    } catch (...) {
        stop_sway(sway);
        throw;
    }
    return sway;
}

void stop_sway(Sway& sway)
{
    end_command_client(sway.input);
    // What sway made for its Xwayland in the machine's folders goes with it.
    kill_leaving_no_x_display(sway.process);
    if (!sway.runtime.empty())
        remove_tree(sway.runtime);
    sway.runtime.clear();
}

Launch on_sway(const Sway& sway, std::vector<std::string> argv)
{
    Launch launch{std::move(argv), sway.scratch};
    // libwayland prefers WAYLAND_SOCKET to WAYLAND_DISPLAY, so an inherited one would lead the
    // client away from this sway.
    launch.unset = {"DISPLAY", "WAYLAND_SOCKET"};
    launch.env = sway_environment(sway);
    return launch;
}

std::string display_socket(const Sway& sway)
{
    return sway.runtime + "/wayland-1";
}

void sway_command(const Sway& sway, const std::string& command)
{
    const ToolRun run = run_tool({"swaymsg", command}, sway.scratch, sway_environment(sway), 20.0);
    if (run.status != 0)
        throw std::runtime_error("swaymsg " + command + " failed: " + run.out + run.err);
}

void key(const Sway& sway, int code, bool down)
{
    send(sway, "key " + std::to_string(code) + (down ? " 1" : " 0"));
}

// The output's size goes along as the extent of the coordinates, so x and y are pixels here, not
// the scaled units that click takes.
void move_pointer(const Sway& sway, int x, int y)
{
    send(sway, "move " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string(sway.output.width) + " " + std::to_string(sway.output.height));
}

void click(const Sway& sway, int x, int y)
{
    // The virtual pointer's extent is the output's size in pixels.
    const double scale = sway.output.scale;
    move_pointer(sway, static_cast<int>(x * scale), static_cast<int>(y * scale));
    // Held a moment, as a hand holds it, and left a moment before the
    // pointer goes: through Xwayland a press released and followed at once
    // by the pointer's leaving was lost on a busy machine (as on mutter's).
    send(sway, "button " + std::to_string(EvButtonLeft) + " 1");
    sleep_seconds(0.05);
    send(sway, "button " + std::to_string(EvButtonLeft) + " 0");
    sleep_seconds(0.05);
    move_pointer(sway, 0, 0);
}

std::vector<SwayWindow> windows(const Sway& sway)
{
    const ToolRun run =
        run_tool({"swaymsg", "-r", "-t", "get_tree"}, sway.scratch, sway_environment(sway), 20.0);
    if (run.status != 0)
        throw std::runtime_error("swaymsg -t get_tree failed: " + run.err);
    std::vector<SwayWindow> found;
    collect_windows(nlohmann::json::parse(run.out), found, false);
    return found;
}

// Matching by pid works because on_sway adds no wrapper: the child that spawn started is the
// window's own process.
std::optional<SwayWindow> find_window(const Sway& sway, pid_t pid)
{
    const std::vector<SwayWindow> shown = windows(sway);
    const auto ours = std::find_if(shown.begin(), shown.end(),
                                   [pid](const SwayWindow& window) { return window.pid == pid; });
    return ours == shown.end() ? std::nullopt : std::optional<SwayWindow>(*ours);
}

picture::Shot shoot(const Sway& sway, int x, int y, int width, int height)
{
    const std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " +
                                 std::to_string(width) + "x" + std::to_string(height);
    // The moment of the copy is unknown within grim's run, so the shot carries the midpoint and
    // half the duration as its uncertainty: 10.0 to 10.2 s becomes 10.1 give or take 0.1.
    const double before = now_seconds();
    const ToolRun run =
        run_tool({"grim", "-g", geometry, "-"}, sway.scratch, sway_environment(sway), 20.0);
    const double after = now_seconds();
    if (run.status != 0)
        throw std::runtime_error("grim failed: " + run.err);
    Image image = decode_png(run.out);
    if (image.width == 0)
        throw std::runtime_error("grim gave no picture");
    return {(before + after) / 2, std::move(image), (after - before) / 2};
}

// The first round has no earlier shot to compare with, so at least two are taken. A picture that
// keeps changing uses up the 10 seconds and the last shot is returned all the same.
Image settled_window(const Sway& sway, const SwayWindow& window)
{
    Image last;
    Image next;
    // Its lower left part, the grass in any case, is never black.
    wait_until(
        [&] {
            next = shoot(sway, window.x, window.y, window.width, window.height).image;
            // The probe lies in the lower left, at 80, 450 in a 640 x 480 shot. Black means
            // nothing drawn yet, the background colour means no content there yet.
            const bool drawn = next.at(next.width / 8, next.height * 15 / 16) != 0 &&
                               next.at(next.width / 8, next.height * 15 / 16) != SwayBackground;
            const bool settled = drawn && next.pixels == last.pixels;
            last = next;
            return settled;
        },
        10.0, 0.0);
    return next;
}

SwayWindow window_once(const Sway& sway, pid_t program,
                       const std::function<bool(const SwayWindow&)>& wanted)
{
    std::optional<SwayWindow> shown;
    wait_until(
        [&] {
            shown = find_window(sway, program);
            return shown && wanted(*shown);
        },
        10.0);
    if (!shown)
        throw std::runtime_error("the program's window is gone");
    return *shown;
}

picture::Place picture_place(const Sway& sway, const SwayWindow& window)
{
    const double scale = sway.output.scale;
    return {static_cast<int>(window.x * scale),
            static_cast<int>((window.y + window.height) * scale) - static_cast<int>(480 * scale)};
}

namespace {

// The program's window once listed with a size, and in the place that
// stays: sway may still be laying out a new window (its place without the
// title bar) when the tree first shows it.
SwayWindow settled_program_window(const Sway& sway, Child& child)
{
    std::optional<SwayWindow> ours;
    const bool shown = wait_until(
        [&] {
            ours = find_window(sway, child.pid);
            return (ours && ours->width > 0) || wait_exit(child, 0.0) >= 0;
        },
        ProgramStartTimeout);
    if (!ours) {
        if (shown)
            throw std::runtime_error("the program ended before its window showed: " +
                                     read_file(child.err_path));
        throw std::runtime_error("no window after " +
                                 std::to_string(static_cast<int>(ProgramStartTimeout)) + " s");
    }
    SwayWindow window = *ours;
    wait_until(
        [&] {
            settled_window(sway, window);
            const std::optional<SwayWindow> now = find_window(sway, child.pid);
            const bool same = now && same_place(*now, window);
            if (now)
                window = *now;
            return same;
        },
        10.0, 0.0);
    return window;
}

std::string criteria(const DesktopProgram& program)
{
    return "[pid=" + std::to_string(program.child.pid) + "] ";
}

DesktopWindow as_desktop_window(const SwayWindow& window)
{
    DesktopWindow shown;
    shown.x = window.x;
    shown.y = window.y - window.title_bar;
    shown.width = window.width;
    shown.height = window.height + window.title_bar;
    shown.title = window.title;
    shown.app_id = window.app_id;
    shown.maximized = !window.floating;
    return shown;
}

Desktop desktop_of(const std::shared_ptr<Sway>& session)
{
    Sway* sway = session.get();
    Desktop desktop;
    desktop.scratch = session->scratch;
    desktop.start_program = [sway](const DesktopClient& client, int, int) {
        Launch launch = client.x11()
                            ? on_xwayland(sway->scratch, sway->x_display, "", {program_path()})
                            : on_sway(*sway, {program_path()});
        run_against(launch, client, sway->scratch);
        DesktopProgram program{spawn(launch, sway->scratch), {}};
        program.picture = picture_place(*sway, settled_program_window(*sway, program.child));
        return program;
    };
    desktop.key = [sway](int code, bool down) { key(*sway, code, down); };
    desktop.click = [sway](int x, int y) { click(*sway, x, y); };
    desktop.shoot_screen = [sway] {
        return shoot(*sway, 0, 0, sway->output.width, sway->output.height);
    };
    desktop.shoot_picture = [sway](const DesktopProgram& program, int width, int height) {
        const double scale = sway->output.scale;
        return shoot(*sway, static_cast<int>(program.picture.x / scale),
                     static_cast<int>(program.picture.y / scale), static_cast<int>(width / scale),
                     static_cast<int>(height / scale));
    };
    desktop.window = [sway](pid_t pid) -> std::optional<DesktopWindow> {
        const std::optional<SwayWindow> window = find_window(*sway, pid);
        return window ? std::optional<DesktopWindow>(as_desktop_window(*window)) : std::nullopt;
    };
    desktop.close = [sway](const DesktopProgram& program) {
        sway_command(*sway, criteria(program) + "kill");
    };
    // sway has no minimized state: what hides a window is another
    // workspace, shown in its place.
    desktop.minimize = [sway](const DesktopProgram&) { sway_command(*sway, "workspace 2"); };
    desktop.restore = [sway](const DesktopProgram&) { sway_command(*sway, "workspace 1"); };
    // Tiled, the window fills the output: sway's maximized.
    desktop.maximize = [sway](const DesktopProgram& program) {
        sway_command(*sway, criteria(program) + "floating disable");
    };
    desktop.session = session;
    return desktop;
}

} // namespace

namespace {

// The installed sway's version as major * 100 + minor, from its package
// (asked as the rows are made, so without starting anything); 0 where
// there is none.
int installed_sway_version()
{
    FILE* query = popen("dpkg-query -W -f='${Version}' sway 2>/dev/null", "r");
    if (query == nullptr)
        return 0;
    int major = 0;
    int minor = 0;
    const bool read = std::fscanf(query, "%d.%d", &major, &minor) == 2;
    pclose(query);
    return read ? major * 100 + minor : 0;
}

DesktopLimits sway_limits()
{
    DesktopLimits limits;
    limits.hides_x11_windows_untold =
        "sway does not iconify an X11 window on a workspace not shown, and nothing paces "
        "llvmpipe's frames on X11: the program is not told it is hidden, and draws on";
    // GLFW 3.3's Wayland build is Debian 12's, beside sway 1.7; unpacked
    // beside a later sway (Debian 13's) on a scaled output it draws, now
    // and then, the picture at twice its size, its lower left quarter
    // filling the window. Debian 13 has GLFW 3.4 for Wayland.
    const int sway = installed_sway_version();
    limits.no_scaled_picture = [sway](const DesktopClient& client) -> std::string {
        if (client.glfw_version != std::string("3.3") || sway <= 107)
            return "";
        return "GLFW 3.3 on a scaled output beside a sway later than Debian 12's 1.7 draws the "
               "picture at twice its size now and then";
    };
    return limits;
}

} // namespace

DesktopKind sway_desktop(const std::string& input_client)
{
    return {"sway",
            [](const DesktopScreen& screen) -> std::string {
                if (find_on_path("sway").empty() || find_on_path("grim").empty())
                    return "it needs sway and grim";
                return screen.xwayland && find_on_path("Xwayland").empty() ? "it needs Xwayland"
                                                                           : "";
            },
            [input_client](const std::string& scratch, const DesktopScreen& screen) {
                const SwayOutput output{screen.width, screen.height, screen.scale,
                                        screen.scale != 1.0, screen.xwayland};
                auto session = ended_by(start_sway(scratch, input_client, output), stop_sway);
                return desktop_of(session);
            },
            1.6, sway_limits()};
}

Sway& sway_of(const Desktop& desktop)
{
    return *std::static_pointer_cast<Sway>(desktop.session);
}

} // namespace support
