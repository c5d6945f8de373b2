// The program on Wayland: a headless weston with no X server anywhere in the
// environment, the program run against each GLFW a user on Wayland may have
// (Debian 12's Wayland build of GLFW 3.3, Debian 13's GLFW 3.4), unpacked
// into the test's scratch folder, input through a small test-only weston
// module (input_module.c) and pictures through weston-screenshooter. And
// GLFW 3.4 on X11, which tries Wayland first.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/image.h"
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
    std::string app_id;
};

// A build of GLFW, as a Debian package the fixture fetched.
struct Glfw {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    const char* deb;
    // The app id the window gets: the desktop entry's name where GLFW can
    // set one (3.4), none where it cannot (3.3).
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    const char* app_id;
};
void PrintTo(const Glfw& glfw, std::ostream* out)
{
    *out << glfw.name;
}

const Glfw Glfw33{"glfw_3_3_wayland", MARVOLA_GLFW_WAYLAND_DEB, ""};
const Glfw Glfw34{"glfw_3_4", MARVOLA_GLFW_34_DEB, "marvolasol"};

// The GLFW unpacked into dir; the folder of its library.
std::string unpack_glfw(const Glfw& glfw, const std::string& dir, const std::string& scratch)
{
    const support::ToolRun unpack = support::run_tool({"dpkg-deb", "-x", glfw.deb, dir}, scratch);
    if (unpack.status != 0)
        throw std::runtime_error("dpkg-deb -x failed: " + unpack.err);
    return dir + "/usr/lib/x86_64-linux-gnu";
}

// The program's own CPU time so far, in seconds.
double cpu_seconds(pid_t pid)
{
    const std::string stat = support::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) // from the state, the third field, to the 13th
        fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each pixel the mean of the square of scale x scale pixels it stands for.
support::Image scaled_down(const support::Image& image, int scale)
{
    support::Image result{image.width / scale, image.height / scale, {}};
    for (int row = 0; row < result.height; ++row)
        for (int column = 0; column < result.width; ++column) {
            int sum[3] = {0, 0, 0};
            for (int y = 0; y < scale; ++y)
                for (int x = 0; x < scale; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += static_cast<int>(
                            (image.at(column * scale + x, row * scale + y) >> (16 - 8 * c)) & 0xFF);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c)
                rgb |= static_cast<uint32_t>((sum[c] + scale * scale / 2) / (scale * scale))
                       << (16 - 8 * c);
            result.pixels.push_back(rgb);
        }
    return result;
}

struct WaylandTest : ::testing::TestWithParam<Glfw> {
    std::string scratch;
    std::string runtime; // XDG_RUNTIME_DIR, where weston puts its socket
    std::string socket;
    std::string commands; // the module's FIFO
    int commands_fd = -1;
    support::Child weston;
    support::Child program;
    int serial = 0;
    WindowInfo window;
    int scale = 1; // the output's: screenshots have this many pixels a window unit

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

    // Weston again, with its headless output made by these options.
    void restart_weston(const std::vector<std::string>& output)
    {
        support::kill_child(weston);
        if (commands_fd >= 0)
            close(commands_fd);
        commands_fd = -1;
        unlink((runtime + "/" + socket).c_str());
        unlink((runtime + "/" + socket + ".lock").c_str());
        start_weston(output);
    }

    void start_weston(const std::vector<std::string>& output = {})
    {
        socket = "marvola-" + std::to_string(getpid());
        support::Launch launch = without_x(
            {"weston", "--backend=headless-backend.so", "--no-config", "--use-pixman",
             // An idle output stops its frames.
             "--idle-time=0",
             // weston-screenshooter needs it.
             "--debug", "--socket=" + socket, std::string("--modules=") + MARVOLA_WESTON_MODULE});
        launch.argv.insert(launch.argv.end(), output.begin(), output.end());
        launch.env.push_back("MARVOLA_INPUT_FIFO=" + commands);
        launch.env.push_back("MARVOLA_INPUT_REPORT=" + scratch + "/report");
        weston = support::spawn(launch, scratch);
        const double deadline = support::now_seconds() + 20.0;
        struct stat info = {};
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
                    fields.ignore(1);
                    std::getline(fields, info.app_id);
                    found.push_back(info);
                }
                return found;
            }
            support::sleep_seconds(0.01);
        }
        throw std::runtime_error("the input module wrote no report");
    }

    // The program's window as weston shows it now, if it does.
    std::optional<WindowInfo> find_our_window()
    {
        const std::vector<WindowInfo> shown = windows();
        const auto ours = std::find_if(shown.begin(), shown.end(), [](const WindowInfo& info) {
            return info.title == "Marvola 2022";
        });
        return ours == shown.end() ? std::nullopt : std::optional<WindowInfo>(*ours);
    }

    // The window once it is as `ready` wants it (a size it was asked to
    // take), or as it is after 10 s.
    WindowInfo window_once(const std::function<bool(const WindowInfo&)>& ready)
    {
        const double deadline = support::now_seconds() + 10.0;
        for (;;) {
            const std::optional<WindowInfo> found = find_our_window();
            if (!found)
                throw std::runtime_error("the window is not shown");
            if (ready(*found) || support::now_seconds() > deadline)
                return *found;
            support::sleep_seconds(0.05);
        }
    }

    // Starts the program from a scratch layout (shader pair one level up)
    // against the unpacked GLFW, and waits for its window.
    void start_program(const std::vector<std::string>& env = {})
    {
        const std::string glfw = unpack_glfw(GetParam(), scratch + "/glfw", scratch);
        mkdir((scratch + "/run").c_str(), 0755);
        for (const char* name : {"trans.vert", "trans.frag"})
            std::ofstream(scratch + "/" + name)
                << support::read_file(support::source_dir() + "/" + name);

        support::Launch launch = without_x({support::program_path()});
        launch.cwd = scratch + "/run";
        launch.env.push_back("WAYLAND_DISPLAY=" + socket);
        launch.env.push_back("LD_LIBRARY_PATH=" + glfw);
        launch.env.insert(launch.env.end(), env.begin(), env.end());
        program = support::spawn(launch, scratch);
        const double deadline = support::now_seconds() + 20.0;
        for (;;) {
            if (const std::optional<WindowInfo> ours = find_our_window()) {
                // Where the whole window is on the output (weston places a
                // new one at random, on a scaled output also partly off it),
                // and the pointer, which weston draws, off it.
                send("place 40 60");
                send("move 1000 600");
                window = *ours;
                window.x = 40;
                window.y = 60;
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
        support::Image cut{window.width * scale, window.height * scale, {}};
        for (int row = 0; row < cut.height; ++row)
            for (int column = 0; column < cut.width; ++column)
                cut.pixels.push_back(screen.at(window.x * scale + column, window.y * scale + row));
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
    // is over: the same in two shots running, with the window drawn (its
    // lower left part, the grass in any case, is never black; a busy weston
    // may not have painted its output yet).
    support::Image settled_picture()
    {
        support::Image last = shoot().image;
        const double deadline = support::now_seconds() + 10.0;
        for (;;) {
            support::Image next = shoot().image;
            const bool drawn = next.at(next.width / 4, next.height * 7 / 8) != 0;
            if ((drawn && next.pixels == last.pixels) || support::now_seconds() > deadline)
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

TEST_P(WaylandTest, OpensItsWindowPrintsItsLinesAndDrawsTheReferencePicture)
{
    start_program();
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    EXPECT_EQ(window.app_id, GetParam().app_id) << "the desktop entry's name, where GLFW sets one";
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

TEST_P(WaylandTest, SpaceStartsTheBladesALeftPressReversesThemEscapeEnds)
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

TEST_P(WaylandTest, ACloseRequestFromTheCompositorExitsZero)
{
    start_program();
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

// Hidden, the window gets no frame events from the compositor. It still
// answers its pings and a close request, spending little; shown again, the
// blades stand where the clock says, turning on.
TEST_P(WaylandTest, AHiddenWindowKeepsAnsweringAndGoesOnWhereTheClockSays)
{
    start_program({"WAYLAND_DEBUG=client"}); // the protocol on standard error: pings, pongs
    settled_picture();
    tap_key(KeySpace);
    support::sleep_seconds(0.3);
    const picture::Shot before = shoot();

    send("hide");
    support::sleep_seconds(0.5);
    const double cpu_from = cpu_seconds(program.pid);
    const double from = support::now_seconds();
    const size_t log_from = err().size();
    support::sleep_seconds(2.0);
    const double share = (cpu_seconds(program.pid) - cpu_from) / (support::now_seconds() - from);
    const std::string hidden_log = err().substr(log_from);
    size_t commits = 0;
    for (size_t at = hidden_log.find(".commit()"); at != std::string::npos;
         at = hidden_log.find(".commit()", at + 1))
        ++commits;
    EXPECT_LT(share, 0.10) << "of a core, hidden";
    std::printf("hidden: %.1f %% of a core, %zu commits in 2 s\n", share * 100, commits);

    const size_t logged = err().size();
    send("ping");
    // An object is "xdg_wm_base@3" in libwayland 1.21's log (Debian 12),
    // "xdg_wm_base#3" in 1.23's (Debian 13).
    const std::regex ping(R"(xdg_wm_base([@#][0-9]+)\.ping\(([0-9]+)\))");
    std::smatch pinged;
    bool answered = false;
    const double deadline = support::now_seconds() + 1.0;
    while (!answered && support::now_seconds() < deadline) {
        support::sleep_seconds(0.05);
        const std::string log = err().substr(logged);
        if (std::regex_search(log, pinged, ping))
            answered = log.find("-> xdg_wm_base" + pinged[1].str() + ".pong(" + pinged[2].str() +
                                ")") != std::string::npos;
    }
    EXPECT_TRUE(answered) << "a ping while hidden is answered within a second";

    send("show");
    support::sleep_seconds(0.3);
    const picture::Shot after = shoot();
    const double expected =
        picture::fit_blade_angle(before.image) + 60.0 * (after.time - before.time);
    EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(after.image), expected), 0.0,
                15.0)
        << "the blades turned on while hidden, by the clock";
    EXPECT_NEAR(measure_speed(), 60.0, SpeedSlack) << "and turn on, shown";

    send("hide");
    support::sleep_seconds(0.3);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 1.0), 0) << "closed within a second, hidden";
}

// On a screen at a scale of 2 the window has twice as many pixels each way:
// the picture fills them all, sharp, not a quarter of the window.
TEST_P(WaylandTest, AtAScaleOfTwoThePictureFillsTheWindow)
{
    restart_weston({"--scale=2", "--width=800", "--height=600"}); // 1600 x 1200 pixels
    scale = 2;
    start_program();
    // Its first buffer may come before it knows the scale.
    window = window_once([](const WindowInfo& shown) { return shown.width == 640; });
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    const support::Image dense = settled_picture();
    ASSERT_EQ(dense.width, 1280);
    ASSERT_EQ(dense.height, 960);
    const picture::Comparison comparison =
        picture::compare_with_reference(scaled_down(dense, 2), 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

// At a scale of 1 a window made larger keeps its 640 x 480 picture in its
// lower left corner: the viewport stays what GL first set.
TEST_P(WaylandTest, AtAScaleOfOneAResizedWindowKeepsItsPicture)
{
    restart_weston({"--width=1280", "--height=1024"}); // room for the larger window
    start_program();
    settled_picture();
    // Asked for 800 x 600 with its frame: GLFW 3.3 draws a frame of its own
    // around what the program draws.
    send("resize 800 600");
    window = window_once(
        [](const WindowInfo& shown) { return shown.width >= 700 && shown.height >= 550; });
    ASSERT_GE(window.width, 700);
    ASSERT_GE(window.height, 550);
    const support::Image shot = settled_picture();
    support::Image corner{640, 480, {}};
    for (int row = shot.height - 480; row < shot.height; ++row)
        for (int column = 0; column < 640; ++column)
            corner.pixels.push_back(shot.at(column, row));
    const picture::Comparison comparison = picture::compare_with_reference(corner, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

TEST_P(WaylandTest, TheProgramEndsWhenTheCompositorDies)
{
    start_program();
    kill(weston.pid, SIGKILL);
    const int status = support::wait_exit(program, 20.0);
    EXPECT_GE(status, 0) << "still running 20 s after the compositor died";
    std::printf("exit status after the compositor died: %d; stderr: %s\n", status, err().c_str());
}

INSTANTIATE_TEST_SUITE_P(Glfw, WaylandTest, ::testing::Values(Glfw33, Glfw34),
                         [](const ::testing::TestParamInfo<Glfw>& info) {
                             return info.param.name;
                         });

// Started from a Wayland session, the capture script still runs the program
// on the X server it starts for it, and pictures it there: with GLFW 3.4,
// which would otherwise take the session's compositor.
using FromAWaylandSession = WaylandTest;

TEST_P(FromAWaylandSession, TheCaptureScriptPicturesTheProgramOnItsOwnXServer)
{
    const std::string glfw = unpack_glfw(GetParam(), scratch + "/glfw", scratch);
    const std::string still = scratch + "/still.png";
    const support::ToolRun capture =
        support::run_tool({support::source_dir() + "/scripts/capture.sh", "-o", still}, scratch,
                          {"WAYLAND_DISPLAY=" + socket, "XDG_SESSION_TYPE=wayland",
                           "XDG_RUNTIME_DIR=" + runtime, "LD_LIBRARY_PATH=" + glfw});
    ASSERT_EQ(capture.status, 0) << capture.out << capture.err;
    const picture::Comparison comparison =
        picture::compare_with_reference(support::decode_png(support::read_file(still)), 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    EXPECT_TRUE(windows().empty()) << "no window on the session's compositor";
}

INSTANTIATE_TEST_SUITE_P(Glfw, FromAWaylandSession, ::testing::Values(Glfw34),
                         [](const ::testing::TestParamInfo<Glfw>& info) {
                             return info.param.name;
                         });

// GLFW 3.4 tries Wayland first. Started where no compositor can be reached
// (no XDG_RUNTIME_DIR: sudo, su, cron, a container, some remote sessions)
// with an X display, the program goes to X11, and its standard error holds
// nothing but its own lines: not libwayland's word that it found no
// runtime directory. Its window there has the class the desktop entry
// names.
TEST(Glfw34OnX11, WithoutARuntimeDirectoryTheProgramPrintsOnlyItsOwnLines)
{
    const std::string scratch = support::make_temp_dir("glfw34-x11");
    const std::string glfw = unpack_glfw(Glfw34, scratch + "/glfw", scratch);
    mkdir((scratch + "/run").c_str(), 0755);
    for (const char* name : {"trans.vert", "trans.frag"})
        std::ofstream(scratch + "/" + name)
            << support::read_file(support::source_dir() + "/" + name);
    const support::ScopedXServer x;
    Display* dpy = support::open_display(x.server.display);
    support::Launch launch{{support::program_path()}, scratch + "/run"};
    launch.env = {"DISPLAY=" + x.server.display, "LD_LIBRARY_PATH=" + glfw};
    launch.unset = {"XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    support::Child program = support::spawn(launch, scratch);
    const Window window = support::find_window(dpy, "Marvola 2022", 20.0);
    ASSERT_NE(window, 0u) << support::read_file(program.err_path);

    EXPECT_EQ(support::window_class(dpy, window), support::desktop_entry_window_class());

    support::request_close(dpy, window);
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
    EXPECT_TRUE(std::regex_match(support::read_file(program.out_path),
                                 std::regex("Renderer: [^\n]+\n"
                                            "OpenGL version supported [^\n]+\n"
                                            "OpenGL window successfully created\n")));
    EXPECT_EQ(support::read_file(program.err_path), "");
    XCloseDisplay(dpy);
    if (!HasFailure())
        support::remove_tree(scratch);
    else
        std::printf("scratch files kept in %s\n", scratch.c_str());
}

} // namespace
