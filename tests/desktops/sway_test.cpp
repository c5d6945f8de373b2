// What only sway (wlroots' tiling compositor) does to the program's window,
// against each GLFW a user on Wayland may have: it tiles a new window to the
// whole output, so the window is far larger than the picture; floating, it
// is the picture under sway's own title bar; on another workspace it is
// hidden; and its outputs may be scaled. Its lines, controls and the
// compositor's close are checked with every other window system's
// (tests/systems).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/glfw_builds.h"
#include "support/image.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/sway.h"
#include "support/weston.h"

namespace {

using support::GlfwBuild;
using support::SwayWindow;

// Why the scaled cases do not run with GLFW 3.3 beside a later sway (see
// SwayTest::glfw_3_3_beside_a_later_sway).
constexpr const char* Glfw33ScaledBesideALaterSway =
    "GLFW 3.3 on a scaled output cannot be held to the picture here: beside a sway later than "
    "Debian 12's 1.7 it draws it at twice its size now and then";

struct SwayTest : ::testing::TestWithParam<GlfwBuild> {
    support::ScratchDir scratch{"sway"};
    std::optional<support::Sway> sway;
    support::SwayProgram program;

    void SetUp() override
    {
        if (support::find_on_path("sway").empty() || support::find_on_path("grim").empty())
            GTEST_SKIP() << "sway cannot run here: it needs sway and grim";
    }

    void TearDown() override
    {
        support::kill_child(program.child);
        if (sway)
            support::stop_sway(*sway);
    }

    void start(const support::SwayOutput& output = {})
    {
        sway = support::start_sway(scratch.path, MARVOLA_WLR_INPUT, output);
        const std::string glfw =
            support::unpack_glfw(GetParam().deb, scratch.path + "/glfw", scratch.path);
        program = support::start_program_on(*sway, glfw);
    }

    // GLFW 3.3's Wayland build is Debian 12's, beside sway 1.7. Unpacked
    // beside a later sway (1.10, Debian 13's) on a scaled output it draws,
    // now and then, the picture at twice its size, its lower left quarter
    // filling the window; Debian 13 has GLFW 3.4 for Wayland.
    bool glfw_3_3_beside_a_later_sway() const
    {
        return std::string(GetParam().name) == support::Glfw33.name &&
               support::sway_version(scratch.path) > 107;
    }

    [[nodiscard]] std::string criteria() const
    {
        return "[pid=" + std::to_string(program.child.pid) + "] ";
    }

    // Floating, at the size the program asked for.
    SwayWindow float_it()
    {
        support::sway_command(*sway, criteria() + "floating enable");
        program.window = support::window_once(*sway, program, [](const SwayWindow& shown) {
            return shown.floating && shown.width == 640 && shown.height == 480;
        });
        return program.window;
    }

    void close_it_and_expect_zero()
    {
        support::sway_command(*sway, criteria() + "kill");
        EXPECT_EQ(support::wait_exit(program.child, 20.0), 0);
        EXPECT_EQ(support::read_file(program.child.err_path), "");
    }

    void save(const support::Image& image, const std::string& name) const
    {
        support::save_ppm(image, scratch.path + "/" + name + ".ppm");
    }
};

// Tiled to the whole output, the window is larger than the picture, which
// stays 640 x 480 in its lower left corner. The rest of it is what each
// frame clears to, black: nothing of the compositor's magenta background
// shows through anywhere.
TEST_P(SwayTest, TiledToTheWholeOutputTheWindowShowsNothingOfWhatLiesBehindIt)
{
    start();
    const SwayWindow& window = program.window;
    ASSERT_FALSE(window.floating);
    ASSERT_GT(window.width, 900) << "tiled to the 1024 x 768 output";
    ASSERT_GT(window.height, 700);
    const support::Image shot = support::settled_window(*sway, window);
    size_t see_through = 0;
    size_t not_black = 0;
    support::Image corner{640, 480, {}};
    for (int row = 0; row < shot.height; ++row)
        for (int column = 0; column < shot.width; ++column) {
            const uint32_t pixel = shot.at(column, row);
            see_through += pixel == support::SwayBackground ? 1 : 0;
            if (column < 640 && row >= shot.height - 480)
                corner.pixels.push_back(pixel);
            else
                not_black += pixel != 0 ? 1 : 0;
        }
    std::printf("tiled %d x %d: %zu pixels of the background, %zu not black beside the picture\n",
                window.width, window.height, see_through, not_black);
    EXPECT_EQ(see_through, 0u) << "pixels of the window that show what lies behind it";
    EXPECT_EQ(not_black, 0u) << "pixels beside the picture that are not black";
    const picture::Comparison comparison = picture::compare_with_reference(corner, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot, "tiled");
    close_it_and_expect_zero();
}

// Floating, the window takes the size the program asked for, under the
// title bar sway draws for it (sway's close is a key binding of the user's,
// not a button), and carries the desktop entry's app id where GLFW sets one.
TEST_P(SwayTest, FloatingTheWindowIsThePictureUnderSwaysTitleBar)
{
    start();
    const SwayWindow window = float_it();
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    EXPECT_EQ(window.title, "Marvola 2022");
    EXPECT_GT(window.title_bar, 0) << "sway draws a title bar for it";
    EXPECT_EQ(window.app_id, GetParam().app_id);
    const support::Image shot = support::settled_window(*sway, window);
    const picture::Comparison comparison = picture::compare_with_reference(shot, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot, "floating");
    close_it_and_expect_zero();
}

// On a workspace not shown the window gets no frame events; it answers on,
// spending little, the blades stand where the clock says when it is shown
// again, and the compositor's close ends it.
TEST_P(SwayTest, OnAnotherWorkspaceItSpendsLittleGoesOnByTheClockAndClosesWithZero)
{
    start();
    support::tap_key(*sway, support::EvKeySpace);
    const auto shoot = [this] { return support::shoot_picture(*sway, program.window); };
    picture::await_motion(shoot, picture::Motion::CounterClockwise);
    const picture::Shot before = shoot();

    support::sway_command(*sway, "workspace 2");
    support::window_once(*sway, program, [](const SwayWindow& shown) { return !shown.visible; });
    support::sleep_seconds(0.5);
    const double share = support::share_of_a_core(program.child.pid, 2.0);
    std::printf("on another workspace: %.1f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.10) << "of a core, hidden";

    support::sway_command(*sway, "workspace 1");
    program.window =
        support::window_once(*sway, program, [](const SwayWindow& shown) { return shown.visible; });
    picture::await_motion(shoot, picture::Motion::CounterClockwise); // drawn since
    const picture::Shot after = shoot();
    EXPECT_NEAR(picture::off_the_clock(before, after, support::TurnSpeed), 0.0, 15.0)
        << "the blades turned on while hidden, by the clock";

    support::sway_command(*sway, "workspace 2");
    support::window_once(*sway, program, [](const SwayWindow& shown) { return !shown.visible; });
    support::sway_command(*sway, criteria() + "kill");
    EXPECT_EQ(support::wait_exit(program.child, 2.0), 0) << "closed within 2 s, hidden";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
}

// At a scale of 2 the floating window has twice as many pixels each way,
// and the picture fills them, drawn at that size; at 1.5, which sway gives
// a window as a scale of 2 and shrinks, it still fills the window. The
// window floats from the start: tiled first to an odd size (741 high),
// GLFW 3.3.8 commits its first buffer after learning the scale at the
// tiled size, which a compositor that checks it (sway 1.10, Debian 13's)
// refuses as not divisible by the scale, ending the program (Debian 13
// gives GLFW 3.4, which does not; Debian 12's sway 1.7 does not check).
TEST_P(SwayTest, AtAScaleOfTwoTheFloatingPictureFillsTheWindowSharply)
{
    if (glfw_3_3_beside_a_later_sway())
        GTEST_SKIP() << Glfw33ScaledBesideALaterSway;
    start({2048, 1536, 2.0, true});
    const SwayWindow window = float_it();
    const support::Image dense = support::settled_window(*sway, window);
    ASSERT_EQ(dense.width, 1280);
    ASSERT_EQ(dense.height, 960);
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(dense, 640, 480), 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    // The sky's gradient alone changes from one row to the next at most
    // rows: tens of thousands of squares.
    const size_t detailed = picture::squares_with_detail(dense);
    std::printf("scale 2: %zu of the 307200 squares of 2 x 2 pixels are not one colour\n",
                detailed);
    EXPECT_GT(detailed, 20000u) << "drawn at 1280 x 960, not scaled up";
    if (HasFailure())
        save(dense, "scale-2");
    close_it_and_expect_zero();
}

TEST_P(SwayTest, AtAScaleOfOneAndAHalfTheFloatingPictureFillsTheWindow)
{
    if (glfw_3_3_beside_a_later_sway())
        GTEST_SKIP() << Glfw33ScaledBesideALaterSway;
    start({1536, 1152, 1.5, true});
    const SwayWindow window = float_it();
    const support::Image shot = support::settled_window(*sway, window);
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 720);
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(shot, 640, 480), 0.0, 2 * picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot, "scale-1.5");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(Glfw, SwayTest, ::testing::Values(support::Glfw33, support::Glfw34),
                         [](const ::testing::TestParamInfo<GlfwBuild>& info) {
                             return info.param.name;
                         });

} // namespace
