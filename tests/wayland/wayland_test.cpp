// The program on Wayland: a headless weston with no X server anywhere in the
// environment, the program run against Debian's Wayland build of GLFW
// unpacked into the test's scratch folder, input through a small test-only
// weston module (input_module.c) and pictures through weston-screenshooter.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/picture.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

// Linux input event codes, as a keyboard and a mouse send them.
constexpr int KeyEscape = 1;
constexpr int KeySpace = 57;
constexpr int ButtonLeft = 0x110;

constexpr double SpeedSlack = 12; // degrees per second either way

struct WindowInfo {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

struct WaylandTest : ::testing::Test {
    std::string scratch;
    std::string runtime; // XDG_RUNTIME_DIR, where weston puts its socket
    std::string socket;
    std::string commands; // the module's FIFO
    int commands_fd = -1;
    support::Child weston;
    support::Child program;
    int serial = 0;
    WindowInfo window;

    void SetUp() override
    {
        scratch = support::make_temp_dir("wayland");
        runtime = scratch + "/runtime";
        mkdir(runtime.c_str(), 0700);
        commands = scratch + "/input";
        mkfifo(commands.c_str(), 0600);
        start_weston();
    }
    void TearDown() override
    {
        support::kill_child(program);
        support::kill_child(weston);
        if (commands_fd >= 0)
            close(commands_fd);
        if (!HasFailure())
            support::remove_tree(scratch);
        else
            std::printf("scratch files kept in %s\n", scratch.c_str());
    }

    // Neither weston nor the program may find an X server.
    [[nodiscard]] support::Launch without_x(std::vector<std::string> argv) const
    {
        support::Launch launch{std::move(argv), scratch};
        launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
        launch.env = {"XDG_RUNTIME_DIR=" + runtime};
        return launch;
    }

    void start_weston()
    {
        socket = "marvola-" + std::to_string(getpid());
        support::Launch launch = without_x(
            {"weston", "--backend=headless-backend.so", "--no-config", "--use-pixman",
             // An idle output stops its frames; the program's swap then waits.
             "--idle-time=0",
             // weston-screenshooter needs it.
             "--debug", "--socket=" + socket, std::string("--modules=") + MARVOLA_WESTON_MODULE});
        launch.env.push_back("MARVOLA_INPUT_FIFO=" + commands);
        launch.env.push_back("MARVOLA_INPUT_REPORT=" + scratch + "/report");
        weston = support::spawn(launch, scratch);
        const double deadline = support::now_seconds() + 20.0;
        struct stat info {};
        while (stat((runtime + "/" + socket).c_str(), &info) != 0) {
            if (support::wait_exit(weston, 0.05) >= 0 || support::now_seconds() > deadline)
                throw std::runtime_error("weston did not start: " +
                                         support::read_file(weston.err_path));
        }
        commands_fd = open(commands.c_str(), O_WRONLY | O_CLOEXEC);
    }

    void send(const std::string& command) const
    {
        const std::string line = command + "\n";
        if (write(commands_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the input module does not read its FIFO");
    }
    void key(int code, bool down) const
    {
        send("key " + std::to_string(code) + (down ? " 1" : " 0"));
    }
    void tap_key(int code) const
    {
        key(code, true);
        support::sleep_seconds(0.02);
        key(code, false);
    }

    // The windows weston shows, as the module reports them.
    std::vector<WindowInfo> windows()
    {
        const std::string mark = std::to_string(++serial);
        send("windows " + mark);
        const double deadline = support::now_seconds() + 5.0;
        while (support::now_seconds() < deadline) {
            const std::vector<std::string> lines =
                support::split_lines(support::read_file(scratch + "/report"));
            if (!lines.empty() && lines[0] == mark) {
                std::vector<WindowInfo> found;
                for (size_t i = 1; i < lines.size(); ++i) {
                    std::istringstream fields(lines[i]);
                    WindowInfo info;
                    std::getline(fields, info.title, '\t');
                    fields >> info.x >> info.y >> info.width >> info.height;
                    found.push_back(info);
                }
                return found;
            }
            support::sleep_seconds(0.01);
        }
        throw std::runtime_error("the input module wrote no report");
    }

    // Starts the program from a scratch layout (shader pair one level up)
    // against the unpacked Wayland GLFW, and waits for its window.
    void start_program()
    {
        const std::string glfw = scratch + "/glfw";
        const support::ToolRun unpack =
            support::run_tool({"dpkg-deb", "-x", MARVOLA_GLFW_WAYLAND_DEB, glfw}, scratch);
        if (unpack.status != 0)
            throw std::runtime_error("dpkg-deb -x failed: " + unpack.err);
        mkdir((scratch + "/run").c_str(), 0755);
        for (const char* name : {"trans.vert", "trans.frag"})
            std::ofstream(scratch + "/" + name)
                << support::read_file(support::source_dir() + "/" + name);

        support::Launch launch = without_x({support::program_path()});
        launch.cwd = scratch + "/run";
        launch.env.push_back("WAYLAND_DISPLAY=" + socket);
        launch.env.push_back("LD_LIBRARY_PATH=" + glfw + "/usr/lib/x86_64-linux-gnu");
        program = support::spawn(launch, scratch);
        const double deadline = support::now_seconds() + 20.0;
        for (;;) {
            const std::vector<WindowInfo> shown = windows();
            const auto ours = std::find_if(shown.begin(), shown.end(), [](const WindowInfo& info) {
                return info.title == "Marvola 2022";
            });
            if (ours != shown.end()) {
                window = *ours;
                return;
            }
            if (support::wait_exit(program, 0.05) >= 0)
                throw std::runtime_error("the program ended before its window showed: " +
                                         support::read_file(program.err_path));
            if (support::now_seconds() > deadline)
                throw std::runtime_error("no window after 20 s");
        }
    }

    // The window's picture, cut from a screenshot of the whole output.
    picture::Shot shoot()
    {
        const std::string dir = scratch + "/shot-" + std::to_string(++serial);
        mkdir(dir.c_str(), 0755);
        support::Launch launch = without_x({"weston-screenshooter"});
        launch.cwd = dir;
        launch.env.push_back("WAYLAND_DISPLAY=" + socket);
        const double before = support::now_seconds();
        support::Child shooter = support::spawn(launch, dir);
        const int status = support::wait_exit(shooter, 20.0);
        const double after = support::now_seconds();
        support::kill_child(shooter);
        if (status != 0)
            throw std::runtime_error("weston-screenshooter failed: " +
                                     support::read_file(shooter.err_path));
        const support::Image screen = support::decode_png(support::read_file(find_png(dir)));
        support::Image cut{window.width, window.height, {}};
        for (int row = 0; row < window.height; ++row)
            for (int column = 0; column < window.width; ++column)
                cut.pixels.push_back(screen.at(window.x + column, window.y + row));
        return {(before + after) / 2, std::move(cut)};
    }

    // The one picture weston-screenshooter wrote into dir.
    static std::string find_png(const std::string& dir)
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

    // The picture once weston's opening animation of a new window (a fade)
    // is over: the same in two shots running.
    support::Image settled_picture()
    {
        support::Image last = shoot().image;
        const double deadline = support::now_seconds() + 10.0;
        for (;;) {
            support::Image next = shoot().image;
            if (next.pixels == last.pixels || support::now_seconds() > deadline)
                return next;
            last = std::move(next);
        }
    }

    // Degrees per second over some two seconds, in four steps: a shot's time
    // is only known to within the run of weston-screenshooter, which takes
    // longer on a busy machine, and a longer interval makes that matter less.
    double measure_speed()
    {
        std::vector<picture::Shot> shots = {shoot()};
        for (int step = 0; step < 4; ++step) {
            support::sleep_seconds(0.4);
            shots.push_back(shoot());
        }
        return picture::angular_speed(shots);
    }

    [[nodiscard]] std::string out() const { return support::read_file(program.out_path); }
    [[nodiscard]] std::string err() const { return support::read_file(program.err_path); }
};

TEST_F(WaylandTest, OpensItsWindowPrintsItsLinesAndDrawsTheReferencePicture)
{
    start_program();
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    const picture::Comparison comparison = picture::compare_with_reference(settled_picture(), 0.0);
    EXPECT_GT(comparison.compared, 250000u);
    EXPECT_LE(comparison.worst, picture::Tolerance) << picture::worst_pixel(comparison);
    tap_key(KeyEscape);
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
    EXPECT_TRUE(std::regex_match(out(), std::regex("Renderer: [^\n]+\n"
                                                   "OpenGL version supported [^\n]+\n"
                                                   "OpenGL window successfully created\n")))
        << out();
    EXPECT_EQ(err(), "");
}

TEST_F(WaylandTest, SpaceStartsTheBladesALeftPressReversesThemEscapeEnds)
{
    start_program();
    settled_picture();
    // The pointer over the window, away from the blades it would hide.
    send("move " + std::to_string(window.x + 600) + " " + std::to_string(window.y + 450));
    tap_key(KeySpace);
    support::sleep_seconds(0.3);
    EXPECT_NEAR(measure_speed(), 60.0, SpeedSlack) << "counter-clockwise at 10 rpm";
    send("button " + std::to_string(ButtonLeft) + " 1");
    send("button " + std::to_string(ButtonLeft) + " 0");
    support::sleep_seconds(0.3);
    EXPECT_NEAR(measure_speed(), -60.0, SpeedSlack) << "clockwise after the press";
    tap_key(KeyEscape);
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

TEST_F(WaylandTest, ACloseRequestFromTheCompositorExitsZero)
{
    start_program();
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

TEST_F(WaylandTest, TheProgramEndsWhenTheCompositorDies)
{
    start_program();
    kill(weston.pid, SIGKILL);
    const int status = support::wait_exit(program, 20.0);
    EXPECT_GE(status, 0) << "still running 20 s after the compositor died";
    std::printf("exit status after the compositor died: %d; stderr: %s\n", status, err().c_str());
}

} // namespace
