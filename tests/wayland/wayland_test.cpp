// What only Wayland has: the program on a headless weston (support/weston.h)
// against each GLFW a user on Wayland may have (Debian 12's Wayland build of
// GLFW 3.3, Debian 13's GLFW 3.4), unpacked into the test's scratch folder:
// its app id, a hidden window, a scaled output, a resize, a compositor that
// dies. And GLFW 3.4 on X11, which tries Wayland first.
#include <gtest/gtest.h>

#include <csignal>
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

#include "support/glfw_builds.h"
#include "support/image.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/weston.h"
#include "support/xvfb.h"

namespace {

using support::EvKeySpace;
using support::WindowInfo;

using support::Glfw33;
using support::Glfw34;
using support::GlfwBuild;

struct WaylandTest : ::testing::TestWithParam<GlfwBuild> {
    support::ScratchDir scratch_dir{"wayland"};
    const std::string& scratch = scratch_dir.path;
    support::Weston weston = support::start_weston(scratch, MARVOLA_WESTON_MODULE);
    support::Child program;
    WindowInfo window;

    void TearDown() override
    {
        support::kill_child(program);
        support::stop_weston(weston);
    }

    void send(const std::string& command) const { support::send(weston, command); }

    // The window once it is as `ready` wants it (a size it was asked to
    // take), or as it is after 10 s.
    WindowInfo window_once(const std::function<bool(const WindowInfo&)>& ready)
    {
        WindowInfo shown;
        support::wait_until(
            [&] {
                const std::optional<WindowInfo> found =
                    support::find_window(weston, "Marvola 2022");
                if (!found)
                    throw std::runtime_error("the window is not shown");
                shown = *found;
                return ready(shown);
            },
            10.0);
        return shown;
    }

    // Starts the program against the unpacked GLFW and waits for its window.
    void start_program(const std::vector<std::string>& env = {})
    {
        const std::string glfw = support::unpack_glfw(GetParam().deb, scratch + "/glfw", scratch);
        const support::WestonProgram started = support::start_program_on(weston, glfw, env);
        program = started.child;
        window = started.window;
    }

    picture::Shot shoot() { return support::shoot(weston, window); }
    support::Image settled_picture() { return support::settled_picture(weston, window); }

    // Degrees per second over some two seconds, in four steps: a shot's time
    // is only known to within the run of weston-screenshooter, which takes
    // longer on a busy machine, and a longer interval makes that matter less.
    double measure_speed(picture::Motion motion)
    {
        return picture::speed_once_it_shows([&] { return shoot(); }, motion, 1.6);
    }
    // Until the pictures show the blades in that motion.
    void await(picture::Motion motion)
    {
        EXPECT_TRUE(picture::await_motion([&] { return shoot(); }, motion));
    }

    [[nodiscard]] std::string out() const { return support::read_file(program.out_path); }
    [[nodiscard]] std::string err() const { return support::read_file(program.err_path); }
};

// Its lines, first frame, controls and a close request are checked with
// every other window system's (tests/systems).
TEST_P(WaylandTest, TheWindowCarriesTheDesktopEntrysAppIdWhereGlfwSetsOne)
{
    start_program();
    EXPECT_EQ(window.app_id, GetParam().app_id);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

// What the client sends, as WAYLAND_DEBUG=client logs it. An object is
// "wl_surface@3" in libwayland 1.21's log (Debian 12), "wl_surface#3" in
// 1.23's (Debian 13).
const std::regex surface_commit(R"(-> wl_surface[@#][0-9]+\.commit\(\))");
const std::regex frame_request(R"(-> wl_surface[@#][0-9]+\.frame\(new id wl_callback[@#][0-9]+\))");

size_t occurrences(const std::string& log, const std::regex& request)
{
    return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), request),
                                             std::sregex_iterator()));
}

// Hidden, the window gets no frame events from the compositor. It still
// answers its pings and a close request, spending little; shown again, the
// blades stand where the clock says, turning on.
TEST_P(WaylandTest, AHiddenWindowKeepsAnsweringAndGoesOnWhereTheClockSays)
{
    start_program({"WAYLAND_DEBUG=client"}); // the protocol on standard error: pings, pongs
    settled_picture();
    support::tap_key(weston, EvKeySpace);
    await(picture::Motion::CounterClockwise);
    const picture::Shot before = shoot();

    send("hide");
    support::sleep_seconds(0.5);
    const size_t log_from = err().size();
    const double share = support::share_of_a_core(program.pid, 2.0);
    const std::string hidden_log = err().substr(log_from);
    const size_t commits = occurrences(hidden_log, surface_commit);
    const size_t frame_requests = occurrences(hidden_log, frame_request);
    EXPECT_LT(share, 0.10) << "of a core, hidden";
    // Ten frames a second: it goes on drawing, and does not spin.
    EXPECT_GE(commits, 10u) << "frames in 2 s, hidden";
    EXPECT_LE(commits, 40u) << "frames in 2 s, hidden";
    // The request made before it was hidden is still out: no frame asks for
    // another, which the compositor would keep until the window is shown.
    EXPECT_EQ(frame_requests, 0u) << "frame requests in 2 s, hidden";
    std::printf("hidden: %.1f %% of a core, %zu commits and %zu frame requests in 2 s\n",
                share * 100, commits, frame_requests);

    const size_t logged = err().size();
    send("ping");
    const std::regex ping(R"(xdg_wm_base([@#][0-9]+)\.ping\(([0-9]+)\))");
    const bool answered = support::wait_until(
        [&] {
            const std::string log = err().substr(logged);
            std::smatch pinged;
            return std::regex_search(log, pinged, ping) &&
                   log.find("-> xdg_wm_base" + pinged[1].str() + ".pong(" + pinged[2].str() +
                            ")") != std::string::npos;
        },
        1.0);
    EXPECT_TRUE(answered) << "a ping while hidden is answered within a second";

    send("show");
    await(picture::Motion::CounterClockwise); // a picture drawn since it was shown
    const picture::Shot after = shoot();
    EXPECT_NEAR(picture::off_the_clock(before, after, support::TurnSpeed), 0.0, 15.0)
        << "the blades turned on while hidden, by the clock";
    EXPECT_NEAR(measure_speed(picture::Motion::CounterClockwise), support::TurnSpeed,
                support::SpeedSlack)
        << "and turn on, shown";

    send("hide");
    support::sleep_seconds(0.3);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 1.0), 0) << "closed within a second, hidden";
}

// On a screen at a scale of 2 the window has twice as many pixels each way:
// the picture fills them all, sharp, not a quarter of the window.
TEST_P(WaylandTest, AtAScaleOfTwoThePictureFillsTheWindow)
{
    support::restart_weston(weston, {"--scale=2", "--width=800", "--height=600"}); // 1600 x 1200
    weston.scale = 2;
    start_program();
    // Its first buffer may come before it knows the scale.
    window = window_once([](const WindowInfo& shown) { return shown.width == 640; });
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    const support::Image dense = settled_picture();
    ASSERT_EQ(dense.width, 1280);
    ASSERT_EQ(dense.height, 960);
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(dense, 640, 480), 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    send("close");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
}

// At a scale of 1 a window made larger keeps its 640 x 480 picture in its
// lower left corner: the viewport stays what GL first set.
TEST_P(WaylandTest, AtAScaleOfOneAResizedWindowKeepsItsPicture)
{
    support::restart_weston(weston,
                            {"--width=1280", "--height=1024"}); // room for the larger window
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
    kill(weston.process.pid, SIGKILL);
    // Its window is gone with the compositor: the program ends as on a
    // close request, whether GLFW's next flush of the connection fails
    // first (it then closes every window) or its own frame wait finds the
    // connection failed.
    EXPECT_EQ(support::wait_exit(program, 20.0), 0) << "20 s after the compositor died";
    EXPECT_TRUE(support::are_the_start_up_lines(out())) << out();
    EXPECT_EQ(err(), "");
}

// The compositor dies just after sending an event (a ping): the program
// reads it with the connection's end while it waits for its frame, and
// GLFW, with that event in its queue on a failed connection, would spin in
// its event poll for ever. The program takes the failed connection for a
// close request.
TEST_P(WaylandTest, TheProgramEndsWhenTheCompositorDiesWithAnEventUnread)
{
    start_program();
    for (int ping = 0; ping < 3; ++ping) {
        send("ping");
        support::sleep_seconds(0.05);
    }
    send("ping-and-die");
    EXPECT_EQ(support::wait_exit(program, 20.0), 0) << "20 s after the compositor died";
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(Glfw, WaylandTest, ::testing::Values(Glfw33, Glfw34),
                         [](const ::testing::TestParamInfo<GlfwBuild>& info) {
                             return info.param.name;
                         });

// Started from a Wayland session, the capture script still runs the program
// on the X server it starts for it, and pictures it there: with GLFW 3.4,
// which would otherwise take the session's compositor.
using FromAWaylandSession = WaylandTest;

TEST_P(FromAWaylandSession, TheCaptureScriptPicturesTheProgramOnItsOwnXServer)
{
    const std::string glfw = support::unpack_glfw(GetParam().deb, scratch + "/glfw", scratch);
    const std::string still = scratch + "/still.png";
    const support::ToolRun capture =
        support::run_tool({support::source_dir() + "/scripts/capture.sh", "-o", still}, scratch,
                          {"WAYLAND_DISPLAY=" + weston.socket, "XDG_SESSION_TYPE=wayland",
                           "XDG_RUNTIME_DIR=" + weston.runtime, "LD_LIBRARY_PATH=" + glfw});
    ASSERT_EQ(capture.status, 0) << capture.out << capture.err;
    const picture::Comparison comparison =
        picture::compare_with_reference(support::decode_png(support::read_file(still)), 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    EXPECT_TRUE(support::windows(weston).empty()) << "no window on the session's compositor";
}

INSTANTIATE_TEST_SUITE_P(Glfw, FromAWaylandSession, ::testing::Values(Glfw34),
                         [](const ::testing::TestParamInfo<GlfwBuild>& info) {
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
    const support::ScratchDir scratch_dir("glfw34-x11");
    const std::string& scratch = scratch_dir.path;
    const std::string glfw = support::unpack_glfw(Glfw34.deb, scratch + "/glfw", scratch);
    const support::ScopedXServer x;
    Display* dpy = support::open_display(x.server.display);
    support::Launch launch{{support::program_path()}, support::lay_out_shaders(scratch)};
    launch.env = {"DISPLAY=" + x.server.display, "LD_LIBRARY_PATH=" + glfw};
    launch.unset = {"XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    support::Child program = support::spawn(launch, scratch);
    const Window window = support::find_window(dpy, "Marvola 2022", 20.0);
    ASSERT_NE(window, 0u) << support::read_file(program.err_path);

    EXPECT_EQ(support::window_class(dpy, window), support::desktop_entry_window_class());

    support::request_close(dpy, window);
    EXPECT_EQ(support::wait_exit(program, 20.0), 0);
    EXPECT_TRUE(support::are_the_start_up_lines(support::read_file(program.out_path)));
    EXPECT_EQ(support::read_file(program.err_path), "");
    XCloseDisplay(dpy);
}

} // namespace
