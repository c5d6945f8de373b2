#include "sway.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "program.h"
#include "xvfb.h"

namespace support {

namespace {

std::string format_scale(double scale)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

void write_config(const std::string& path, const SwayOutput& output)
{
    // No Xwayland (sway would start one for X clients), a title bar on
    // every window, and the pointer hidden once still, which sway would
    // otherwise draw into every picture.
    const std::string config =
        "xwayland disable\n"
        "output HEADLESS-1 resolution " +
        std::to_string(output.width) + "x" + std::to_string(output.height) + " scale " +
        format_scale(output.scale) +
        " bg #ff00ff solid_color\n"
        "default_border normal\n"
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
            return (!sway.ipc.empty() &&
                    access((sway.runtime + "/wayland-1").c_str(), F_OK) == 0) ||
                   wait_exit(sway.process, 0.0) >= 0;
        },
        20.0);
    if (!up || sway.ipc.empty())
        throw std::runtime_error("sway did not start: " + read_file(sway.process.err_path));
}

void start_input(Sway& sway, const std::string& input_client)
{
    int commands[2];
    if (pipe(commands) != 0)
        throw std::runtime_error("no pipe for the input client");
    Launch launch = on_sway(sway, {input_client});
    launch.stdout_to_pipe = true;
    // Not `= {commands[0]}`: GCC 14 with the sanitizers takes that one-element
    // list's copy for one out of bounds (-Warray-bounds).
    launch.extra_fds.push_back(commands[0]);
    mkdir((sway.scratch + "/input").c_str(), 0755);
    sway.input = spawn(launch, sway.scratch + "/input");
    close(commands[0]);
    sway.input_commands = commands[1];
    const std::string said = read_lines(sway.input.out_pipe, 1, 10.0);
    if (said != "ready\n")
        throw std::runtime_error("the input client is not ready: " + said +
                                 read_file(sway.input.err_path));
}

// What sway's clients run with, to reach this sway only.
std::vector<std::string> sway_environment(const Sway& sway)
{
    // No render device here: Mesa is asked for its software renderer at
    // once (see on_weston).
    return {"XDG_RUNTIME_DIR=" + sway.runtime, "WAYLAND_DISPLAY=wayland-1", "SWAYSOCK=" + sway.ipc,
            "LIBGL_ALWAYS_SOFTWARE=1"};
}

void send(const Sway& sway, const std::string& command)
{
    const std::string line = command + "\n";
    if (write(sway.input_commands, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the input client does not read its commands");
    const std::string said = read_lines(sway.input.out_pipe, 1, 10.0);
    if (said != "ok\n")
        throw std::runtime_error("the input client did not do \"" + command + "\": " + said);
}

void collect_windows(const nlohmann::json& node, std::vector<SwayWindow>& found, bool floating)
{
    if (node.contains("pid") && node["pid"].is_number()) {
        SwayWindow window;
        window.title = node.value("name", "");
        if (node.contains("app_id") && node["app_id"].is_string())
            window.app_id = node["app_id"].get<std::string>();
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

bool same_place(const SwayWindow& a, const SwayWindow& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

int sway_version(const std::string& scratch)
{
    const ToolRun run = run_tool({"sway", "--version"}, scratch, {}, 20.0);
    int major = 0;
    int minor = 0;
    return std::sscanf(run.out.c_str(), "sway version %d.%d", &major, &minor) == 2
               ? major * 100 + minor
               : 0;
}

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
        start_input(sway, input_client);
        // Out of every window's way until a click needs it.
        move_pointer(sway, 0, 0);
    } catch (...) {
        stop_sway(sway);
        throw;
    }
    return sway;
}

void stop_sway(Sway& sway)
{
    kill_child(sway.input);
    if (sway.input_commands >= 0)
        close(sway.input_commands);
    sway.input_commands = -1;
    kill_child(sway.process);
    if (!sway.runtime.empty())
        remove_tree(sway.runtime);
    sway.runtime.clear();
}

Launch on_sway(const Sway& sway, std::vector<std::string> argv)
{
    Launch launch{std::move(argv), sway.scratch};
    launch.unset = {"DISPLAY", "WAYLAND_SOCKET"};
    launch.env = sway_environment(sway);
    return launch;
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

void tap_key(const Sway& sway, int code)
{
    key(sway, code, true);
    sleep_seconds(0.02);
    key(sway, code, false);
}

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
    send(sway, "button 272 1");
    send(sway, "button 272 0");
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

picture::Shot shoot_picture(const Sway& sway, const SwayWindow& window)
{
    return shoot(sway, window.x, window.y + window.height - 480, 640, 480);
}

Image settled_window(const Sway& sway, const SwayWindow& window)
{
    Image last;
    Image next;
    // Its lower left part, the grass in any case, is never black.
    wait_until(
        [&] {
            next = shoot(sway, window.x, window.y, window.width, window.height).image;
            const bool drawn = next.at(next.width / 8, next.height * 15 / 16) != 0 &&
                               next.at(next.width / 8, next.height * 15 / 16) != SwayBackground;
            const bool settled = drawn && next.pixels == last.pixels;
            last = next;
            return settled;
        },
        10.0, 0.0);
    return next;
}

SwayProgram start_program_on(Sway& sway, const std::string& glfw_dir,
                             const std::vector<std::string>& env)
{
    Launch launch = on_sway(sway, {program_path()});
    launch.cwd = lay_out_shaders(sway.scratch);
    launch.env.push_back("LD_LIBRARY_PATH=" + glfw_dir);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    SwayProgram program{spawn(launch, sway.scratch), {}};
    std::optional<SwayWindow> ours;
    const bool shown = wait_until(
        [&] {
            ours = find_window(sway, program.child.pid);
            return (ours && ours->width > 0) || wait_exit(program.child, 0.0) >= 0;
        },
        ProgramStartTimeout);
    if (!ours) {
        if (shown)
            throw std::runtime_error("the program ended before its window showed: " +
                                     read_file(program.child.err_path));
        throw std::runtime_error("no window after " +
                                 std::to_string(static_cast<int>(ProgramStartTimeout)) + " s");
    }
    // sway may still be laying out a new window (its place without the
    // title bar) when the tree first shows it: the place is the one that
    // stays while the picture settles.
    program.window = *ours;
    wait_until(
        [&] {
            settled_window(sway, program.window);
            const std::optional<SwayWindow> now = find_window(sway, program.child.pid);
            const bool same = now && same_place(*now, program.window);
            if (now)
                program.window = *now;
            return same;
        },
        10.0, 0.0);
    return program;
}

SwayWindow window_once(const Sway& sway, const SwayProgram& program,
                       const std::function<bool(const SwayWindow&)>& wanted)
{
    std::optional<SwayWindow> shown;
    wait_until(
        [&] {
            shown = find_window(sway, program.child.pid);
            return shown && wanted(*shown);
        },
        10.0);
    if (!shown)
        throw std::runtime_error("the program's window is gone");
    return *shown;
}

} // namespace support
