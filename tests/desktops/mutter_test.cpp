// What only GNOME's mutter does to the program's window, against each GLFW a
// user on Wayland may have (GLFW 3.4 with the libdecor its package brings):
// maximized (Super+Up), the window is far larger than the picture; mutter
// draws no decorations, so GLFW draws its own or libdecor does; minimized
// (Super+H), it is hidden; and the monitor may be scaled. Its lines,
// controls, reference picture and mutter's close (Alt+F4) are checked with
// every other window system's (tests/systems).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/glfw_builds.h"
#include "support/image.h"
#include "support/mutter.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/weston.h"

namespace {

using picture::Place;
using support::GlfwBuild;

constexpr int EvKeyLeftAlt = 56;
constexpr int EvKeyF4 = 62;
constexpr int EvKeyLeftMeta = 125;
constexpr int EvKeyUp = 103;
constexpr int EvKeyH = 35;

struct MutterTest : ::testing::TestWithParam<GlfwBuild> {
    support::ScratchDir scratch{"mutter"};
    std::optional<support::Mutter> mutter;
    support::MutterProgram program;

    void SetUp() override
    {
        if (const std::string missing = support::mutter_unavailable(); !missing.empty())
            GTEST_SKIP() << "mutter cannot run here: " << missing;
    }

    void TearDown() override
    {
        support::kill_child(program.child);
        if (mutter)
            support::stop_mutter(*mutter);
    }

    [[nodiscard]] bool with_libdecor() const { return GetParam().name == support::Glfw34.name; }

    void start(const support::MutterScreen& screen = {})
    {
        mutter = support::start_mutter(scratch.path, MARVOLA_MUTTER_REMOTE, screen);
        std::string glfw =
            support::unpack_glfw(GetParam().deb, scratch.path + "/glfw", scratch.path);
        const std::vector<std::string> env = with_libdecor()
                                                 ? support::unpack_libdecor(scratch.path, glfw)
                                                 : std::vector<std::string>{};
        program = support::start_program_on(*mutter, glfw, env, picture_width(screen.scale),
                                            picture_height(screen.scale));
    }

    static int picture_width(double scale) { return static_cast<int>(640 * scale); }
    static int picture_height(double scale) { return static_cast<int>(480 * scale); }

    // The picture once it stands somewhere else than it stood.
    std::optional<Place> moved_picture()
    {
        std::optional<Place> moved;
        support::wait_until(
            [&] {
                moved = support::settled_picture(*mutter);
                return moved && (moved->x != program.picture.x || moved->y != program.picture.y);
            },
            10.0);
        return moved;
    }

    void close_it_and_expect_zero()
    {
        support::press_together(*mutter, {EvKeyLeftAlt, EvKeyF4});
        EXPECT_EQ(support::wait_exit(program.child, 20.0), 0);
        EXPECT_EQ(support::read_file(program.child.err_path), "");
    }

    void save(const support::Image& image, const std::string& name) const
    {
        support::save_ppm(image, scratch.path + "/" + name + ".ppm");
    }
};

// Maximized, the window covers the whole screen (there is no panel), the
// picture stays 640 x 480 in the lower left corner of its content, and
// nothing of the desktop behind it shows anywhere.
TEST_P(MutterTest, MaximizedTheWindowShowsNothingOfWhatLiesBehindIt)
{
    start();
    support::press_together(*mutter, {EvKeyLeftMeta, EvKeyUp});
    const std::optional<Place> corner = moved_picture();
    ASSERT_TRUE(corner) << "the picture moved as the window was maximized";
    // In the lower left corner of the window's content: of the whole
    // screen with GLFW 3.4 (libdecor draws no border around a maximized
    // window), inside the 4-pixel border of its own frame with GLFW 3.3.
    const int border = with_libdecor() ? 0 : 4;
    EXPECT_EQ(corner->x, border);
    EXPECT_EQ(corner->y, mutter->height - 480 - border);
    const support::Image screen = support::shoot_screen(*mutter).image;
    const support::Bounds whole{0, 0, mutter->width, mutter->height};
    const long see_through = support::desktop_pixels_within(*mutter, screen, whole);
    std::printf("maximized: %ld pixels of the desktop show on the screen\n", see_through);
    EXPECT_EQ(see_through, 0) << "pixels of the window that show what lies behind it";
    const picture::Shot shot = support::shoot_picture(*mutter);
    ASSERT_EQ(shot.image.width, 640);
    const picture::Comparison comparison = picture::compare_with_reference(shot.image, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(screen, "maximized");
    close_it_and_expect_zero();
}

// mutter draws no decorations: GLFW 3.4 has libdecor draw a title bar with
// the title and a close button, which ends the program; GLFW 3.3 draws a
// plain frame of its own, with neither.
TEST_P(MutterTest, TheDecorationsAreGlfwsOwnAndLibdecorsTitleBarClosesIt)
{
    start();
    const support::Image screen = support::shoot_screen(*mutter).image;
    const int x = program.picture.x;
    const int y = program.picture.y;
    // The bar above the picture, between its first and its last 100 pixels
    // (the title in its middle, the buttons at its right).
    std::vector<uint32_t> bar_colours;
    for (int row = y - 20; row < y - 4; ++row)
        for (int column = x + 100; column < x + 540; ++column)
            bar_colours.push_back(screen.at(column, row));
    std::sort(bar_colours.begin(), bar_colours.end());
    const auto colours = std::unique(bar_colours.begin(), bar_colours.end()) - bar_colours.begin();
    const support::Bounds window = support::changed_bounds(*mutter, screen);
    std::printf("the window with its decorations and shadow: %d x %d at %d, %d; the picture at "
                "%d, %d; %ld colours in its title bar\n",
                window.width, window.height, window.x, window.y, x, y, static_cast<long>(colours));
    EXPECT_LT(window.y, y - 20) << "a bar above the picture";
    if (!with_libdecor()) {
        EXPECT_EQ(colours, 1) << "GLFW 3.3's own frame: a plain bar, no title";
        if (HasFailure())
            save(screen, "decorations");
        close_it_and_expect_zero();
        return;
    }
    EXPECT_GT(colours, 4) << "libdecor's title bar: the title's letters";
    // libdecor's close button: the last one at the right of the bar.
    support::click(*mutter, x + 640 - 16, y - 12);
    EXPECT_EQ(support::wait_exit(program.child, 20.0), 0) << "its close button ended it";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
    if (HasFailure())
        save(screen, "decorations");
}

// What GNOME's panel and overview show of a window, its app id among it,
// come from gnome-shell, which needs logind to start; mutter itself has no
// interface that lists windows.
TEST_P(MutterTest, TheAppIdIsTheDesktopEntrys)
{
    GTEST_SKIP() << "mutter cannot tell a window's app id here: only gnome-shell's introspection "
                    "lists windows, and gnome-shell needs logind";
}

// Minimized, the window gets no frame events: it answers on, spending
// little, and is gone from the screen.
TEST_P(MutterTest, MinimizedItSpendsLittleAndIsGoneFromTheScreen)
{
    start();
    support::press_together(*mutter, {EvKeyLeftMeta, EvKeyH});
    EXPECT_TRUE(support::wait_until(
        [&] { return !picture::find_scene(support::shoot_screen(*mutter).image); }, 10.0))
        << "the picture left the screen";
    support::sleep_seconds(0.5);
    const double share = support::share_of_a_core(program.child.pid, 2.0);
    std::printf("minimized: %.1f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.10) << "of a core, minimized";
    EXPECT_EQ(support::wait_exit(program.child, 0.0), -1) << "it runs on";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
}

// At a scale of 2 the window has twice as many pixels each way, and the
// picture fills them, drawn at that size; at 1.5 (a fractional scale, which
// GNOME offers as an experimental feature, and mutter 43 gives a window as
// a scale of 2 and shrinks) it still fills its window.
TEST_P(MutterTest, AtAScaleOfTwoThePictureFillsTheWindowSharply)
{
    start({2048, 1536, 2.0});
    const picture::Shot dense = support::shoot_picture(*mutter, 1280, 960);
    ASSERT_EQ(dense.image.width, 1280) << "a picture of 1280 x 960 on the screen";
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(dense.image, 640, 480), 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    const size_t detailed = picture::squares_with_detail(dense.image);
    std::printf("scale 2: %zu of the 307200 squares of 2 x 2 pixels are not one colour\n",
                detailed);
    EXPECT_GT(detailed, 20000u) << "drawn at 1280 x 960, not scaled up";
    if (HasFailure())
        save(dense.image, "scale-2");
    close_it_and_expect_zero();
}

// The image with its outermost pixels replaced by the ones next to them.
support::Image within_its_border(support::Image image)
{
    const int right = image.width - 1;
    const int bottom = image.height - 1;
    const auto set = [&](int x, int y, int from_x, int from_y) {
        image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                     static_cast<size_t>(x)] = image.at(from_x, from_y);
    };
    for (int x = 0; x <= right; ++x) {
        set(x, 0, x, 1);
        set(x, bottom, x, bottom - 1);
    }
    for (int y = 0; y <= bottom; ++y) {
        set(0, y, 1, y);
        set(right, y, right - 1, y);
    }
    return image;
}

TEST_P(MutterTest, AtAScaleOfOneAndAHalfThePictureFillsTheWindow)
{
    start({1536, 1152, 1.5});
    const picture::Shot shot = support::shoot_picture(*mutter, 960, 720);
    ASSERT_EQ(shot.image.width, 960) << "a picture of 960 x 720 on the screen";
    // mutter scales the window itself here, and blends the picture's
    // outermost rows and columns with what lies beside it (its title bar,
    // the desktop): those are left out, their neighbours inside standing
    // in for them.
    // Two resamplings (mutter's bilinear one of the window drawn at a scale
    // of 2, and ours to 640 x 480) move a smooth gradient by a shade more
    // than one does: measured, 4 of 255 in the sun.
    const picture::Comparison comparison = picture::compare_with_reference(
        within_its_border(support::scaled_to(shot.image, 640, 480)), 0.0, 2 * picture::EdgeBand);
    EXPECT_LE(comparison.worst, picture::Tolerance + 2)
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    EXPECT_LE(comparison.edge_worst, picture::EdgeTolerance)
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot.image, "scale-1.5");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(Glfw, MutterTest, ::testing::Values(support::Glfw33, support::Glfw34),
                         [](const ::testing::TestParamInfo<GlfwBuild>& info) {
                             return info.param.name;
                         });

// Through Xwayland, with the machine's X11 GLFW (Debian 12's package pulls
// that one in), nothing paces a minimized window's frames: the program
// itself stops drawing, and spends next to nothing (it drew with two to
// three cores here). mutter without GNOME's shell has no task bar or
// switcher to bring it back from, so it is ended as it is.
struct MutterXwaylandTest : ::testing::Test {
    support::ScratchDir scratch{"mutter"};
    std::optional<support::Mutter> mutter;
    support::MutterProgram program;

    void SetUp() override
    {
        if (const std::string missing = support::mutter_unavailable(/*xwayland=*/true);
            !missing.empty())
            GTEST_SKIP() << "mutter cannot run here: " << missing;
    }

    void TearDown() override
    {
        support::kill_child(program.child);
        if (mutter)
            support::stop_mutter(*mutter);
    }
};

TEST_F(MutterXwaylandTest, MinimizedItSpendsLittle)
{
    support::MutterScreen screen;
    screen.xwayland = true;
    mutter = support::start_mutter(scratch.path, MARVOLA_MUTTER_REMOTE, screen);
    program = support::start_program_on_xwayland(*mutter);
    support::press_together(*mutter, {EvKeyLeftMeta, EvKeyH});
    EXPECT_TRUE(support::wait_until(
        [&] { return !picture::find_scene(support::shoot_screen(*mutter).image); }, 10.0))
        << "the picture left the screen";
    const double share = support::share_of_a_core(program.child.pid, 3.0);
    std::printf("minimized through Xwayland: %.1f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.10) << "of a core, minimized";
    EXPECT_EQ(support::wait_exit(program.child, 0.0), -1) << "it runs on";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
}

// With Xwayland, mutter makes X displays' sockets and lock files in the
// machine's own folders (/tmp/.X11-unix, /tmp); the session's end takes
// them away, so that nothing of it is left for the next display to find.
TEST(MutterSession, EndedItLeavesNoXDisplayBehind)
{
    if (const std::string missing = support::mutter_unavailable(/*xwayland=*/true);
        !missing.empty())
        GTEST_SKIP() << "mutter cannot run here: " << missing;
    support::ScratchDir scratch{"mutter"};
    support::MutterScreen screen;
    screen.xwayland = true;
    support::Mutter mutter = support::start_mutter(scratch.path, MARVOLA_MUTTER_REMOTE, screen);
    const std::vector<std::string> made = support::x_display_files(mutter.process.pid);
    const std::string display_lock = "/tmp/.X" + mutter.x_display.substr(1) + "-lock";
    EXPECT_NE(std::find(made.begin(), made.end(), display_lock), made.end())
        << display_lock << " names mutter while the session runs";
    for (const std::string& path : made)
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path << " while the session runs";
    support::stop_mutter(mutter);
    for (const std::string& path : made)
        EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " after the session";
}

} // namespace
