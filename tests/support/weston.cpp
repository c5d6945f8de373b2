/*
 * Runs a private weston for a test, drives it and takes pictures of it. The Weston struct carries
 * all state: the paths, the FIFO descriptor that every input command is written to, and one
 * counter that numbers both window reports and screenshot folders. A start makes the runtime
 * folder and the FIFO first, then spawns weston and opens the FIFO; a restart reuses both. Queries
 * go out through the same FIFO and come back in a report file, while pictures come from a separate
 * client process.
 */
#include "weston.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "program.h"
#include "xvfb.h"

namespace support {

namespace {

void start_process(Weston& weston, const std::vector<std::string>& output)
{
    // The name depends on the test process alone, so a restarted weston listens under the same
    // name as before.
    weston.socket = "marvola-" + std::to_string(getpid());
    Launch launch =
        on_weston(weston, {"weston", "--backend=headless-backend.so", "--no-config", "--use-pixman",
                           // An idle output stops its frames.
                           "--idle-time=0",
                           // weston-screenshooter needs it.
                           "--debug", "--socket=" + weston.socket, "--modules=" + weston.module});
    // Itself a compositor, not a client of one.
    launch.env = {"XDG_RUNTIME_DIR=" + weston.runtime};
    // Dropping the entry from env is not enough: a value inherited from the test's own environment
    // would still reach weston.
    launch.unset.emplace_back("WAYLAND_DISPLAY");
    launch.argv.insert(launch.argv.end(), output.begin(), output.end());
    launch.env.push_back("MARVOLA_INPUT_FIFO=" + weston.commands);
    launch.env.push_back("MARVOLA_INPUT_REPORT=" + weston.scratch + "/report");
    weston.process = spawn(launch, weston.scratch);
    const std::string socket = weston.runtime + "/" + weston.socket;
    struct stat info = {};
    // The wait also ends when weston exits, so a failed start is reported at once instead of after
    // 20 s. That is why the socket is checked again below.
    const bool up = wait_until(
        [&] { return stat(socket.c_str(), &info) == 0 || wait_exit(weston.process, 0.0) >= 0; },
        20.0);
    if (!up || stat(socket.c_str(), &info) != 0)
        throw std::runtime_error("weston did not start: " + read_file(weston.process.err_path));
    // Opening a FIFO for writing blocks until a reader has it open, so this returns only once the
    // commands have a reader. Close-on-exec keeps the descriptor out of the programs started
    // later.
    weston.commands_fd = open(weston.commands.c_str(), O_WRONLY | O_CLOEXEC);
}

// The one picture weston-screenshooter wrote into dir.
std::string find_png(const std::string& dir)
{
    std::string found;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                found = dir + "/" + name;
        }
        closedir(listing);
    }
    if (found.empty())
        throw std::runtime_error("weston-screenshooter wrote no picture in " + dir);
    return found;
}

} // namespace

Weston start_weston(const std::string& scratch, const std::string& module,
                    const std::vector<std::string>& output)
{
    Weston weston;
    weston.scratch = scratch;
    weston.module = module;
    weston.runtime = scratch + "/runtime";
    mkdir(weston.runtime.c_str(), 0700);
    weston.commands = scratch + "/input";
    // Must exist before start_process, which opens it by this path.
    mkfifo(weston.commands.c_str(), 0600);
    start_process(weston, output);
    return weston;
}

void stop_weston(Weston& weston)
{
    kill_child(weston.process);
    if (weston.commands_fd >= 0)
        close(weston.commands_fd);
    // A second stop then closes nothing, rather than a descriptor that has since been given the
    // same number.
    weston.commands_fd = -1;
}

void restart_weston(Weston& weston, const std::vector<std::string>& output)
{
    stop_weston(weston);
    // A killed weston can leave its socket behind, and start_process takes the file's presence as
    // the sign that weston is up.
    unlink((weston.runtime + "/" + weston.socket).c_str());
    unlink((weston.runtime + "/" + weston.socket + ".lock").c_str());
    start_process(weston, output);
}

Launch on_weston(const Weston& weston, std::vector<std::string> argv)
{
    return on_compositor(weston.scratch, weston.runtime, weston.socket, std::move(argv));
}

void send(const Weston& weston, const std::string& command)
{
    const std::string line = command + "\n";
    if (write(weston.commands_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the input module does not read its FIFO");
}

void key(const Weston& weston, int code, bool down)
{
    send(weston, "key " + std::to_string(code) + (down ? " 1" : " 0"));
}

void tap_key(const Weston& weston, int code)
{
    key(weston, code, true);
    sleep_seconds(0.02);
    key(weston, code, false);
}

void click(const Weston& weston, int x, int y)
{
    send(weston, "move " + std::to_string(x) + " " + std::to_string(y));
    send(weston, "button " + std::to_string(EvButtonLeft) + " 1");
    send(weston, "button " + std::to_string(EvButtonLeft) + " 0");
}

std::vector<WindowInfo> windows(Weston& weston)
{
    // The report file keeps its old content until the module answers, so the mark tells a new
    // answer from an old one: with serial at 4 this asks for "5", and a report headed "4" is
    // passed over. The counter runs on across a restart.
    const std::string mark = std::to_string(++weston.serial);
    send(weston, "windows " + mark);
    std::vector<std::string> lines;
    const bool reported = wait_until(
        [&] {
            lines = split_lines(read_file(weston.scratch + "/report"));
            return !lines.empty() && lines[0] == mark;
        },
        5.0, 0.01);
    if (!reported)
        throw std::runtime_error("the input module wrote no report");
    std::vector<WindowInfo> found;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        WindowInfo info;
        // The title ends at a tab, so it may hold spaces; one separator is skipped after the
        // height, and the rest of the line is the app id.
        std::getline(fields, info.title, '\t');
        fields >> info.x >> info.y >> info.width >> info.height;
        fields.ignore(1);
        std::getline(fields, info.app_id);
        found.push_back(info);
    }
    return found;
}

std::optional<WindowInfo> find_window(Weston& weston, const std::string& title)
{
    const std::vector<WindowInfo> shown = windows(weston);
    const auto ours = std::find_if(shown.begin(), shown.end(),
                                   [&](const WindowInfo& info) { return info.title == title; });
    return ours == shown.end() ? std::nullopt : std::optional<WindowInfo>(*ours);
}

WestonProgram start_program_on(Weston& weston, const std::string& glfw_dir,
                               const std::vector<std::string>& env)
{
    Launch launch = on_weston(weston, {program_path()});
    launch.cwd = lay_out_shaders(weston.scratch);
    launch.env.push_back("LD_LIBRARY_PATH=" + glfw_dir);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    WestonProgram program{spawn(launch, weston.scratch), {}};
    std::optional<WindowInfo> ours;
    // True for a window or for an ended program, so without a window the result tells an early
    // exit from a timeout.
    const bool shown = wait_until(
        [&] {
            ours = find_window(weston, "Marvola 2022");
            return ours || wait_exit(program.child, 0.0) >= 0;
        },
        ProgramStartTimeout);
    if (!ours) {
        if (shown)
            throw std::runtime_error("the program ended before its window showed: " +
                                     read_file(program.child.err_path));
        throw std::runtime_error("no window after " +
                                 std::to_string(static_cast<int>(ProgramStartTimeout)) + " s");
    }
    // Where the whole window is on the output (weston places a new one at
    // random, on a scaled output also partly off it), and the pointer,
    // which weston draws, off it.
    send(weston, "place 40 60");
    send(weston, "move 1000 600");
    // This was read before the move, so only its size still holds; the position becomes the one
    // just sent.
    program.window = *ours;
    program.window.x = 40;
    program.window.y = 60;
    return program;
}

picture::Shot shoot(Weston& weston, const WindowInfo& window)
{
    // A new folder for each shot, so that find_png can't pick up an earlier picture.
    const std::string dir = weston.scratch + "/shot-" + std::to_string(++weston.serial);
    mkdir(dir.c_str(), 0755);
    Launch launch = on_weston(weston, {"weston-screenshooter"});
    launch.cwd = dir;
    const double before = now_seconds();
    Child shooter = spawn(launch, dir);
    const int status = wait_exit(shooter, 20.0);
    const double after = now_seconds();
    kill_child(shooter);
    if (status != 0)
        throw std::runtime_error("weston-screenshooter failed: " + read_file(shooter.err_path));
    const Image screen = decode_png(read_file(find_png(dir)));
    const int scale = weston.scale;
    // Window units become pixels here: at scale 2 a window at (40, 60) is cut from pixel (80,
    // 120). The window must lie wholly on the output.
    Image cut{window.width * scale, window.height * scale, {}};
    for (int row = 0; row < cut.height; ++row)
        for (int column = 0; column < cut.width; ++column)
            cut.pixels.push_back(screen.at(window.x * scale + column, window.y * scale + row));
    // A run from 10.0 to 10.4 s gives the time 10.2, give or take 0.2.
    return {(before + after) / 2, std::move(cut), (after - before) / 2};
}

Image settled_picture(Weston& weston, const WindowInfo& window)
{
    Image last = shoot(weston, window).image;
    Image next;
    // Its lower left part, the grass in any case, is never black; a busy
    // weston may not have painted its output yet.
    wait_until(
        [&] {
            next = shoot(weston, window).image;
            // For an 800x600 picture this is the pixel (200, 525).
            const bool drawn = next.at(next.width / 4, next.height * 7 / 8) != 0;
            const bool settled = drawn && next.pixels == last.pixels;
            last = next;
            return settled;
        },
        10.0, 0.0);
    // Running out of time is no error: the latest shot is returned, settled or not.
    return next;
}

} // namespace support
