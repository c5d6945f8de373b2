// What only KDE Plasma's KWin does to the program's window, against each
// GLFW a user on Wayland may have: it draws the title bar (Breeze's) for
// it, knows it by its app id where GLFW sets one, maximizes and minimizes
// it as the task bar asks, closes it minimized, and its screen may be
// scaled. Its lines, controls, reference picture and the task bar's close
// are checked with every other window system's (tests/systems).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/glfw_builds.h"
#include "support/image.h"
#include "support/kwin.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/weston.h"

namespace {

using support::GlfwBuild;
using support::KwinWindow;

struct KwinTest : ::testing::TestWithParam<GlfwBuild> {
    support::ScratchDir scratch{"kwin"};
    std::optional<support::Kwin> kwin;
    support::KwinProgram program;

    void SetUp() override
    {
        if (const std::string missing = support::kwin_unavailable(); !missing.empty())
            GTEST_SKIP() << "KWin cannot run here: " << missing;
    }

    void TearDown() override
    {
        support::kill_child(program.child);
        if (kwin)
            support::stop_kwin(*kwin);
    }

    void start(int width = 1024, int height = 768, double scale = 1.0)
    {
        kwin = support::start_kwin(scratch.path, MARVOLA_KWIN_REMOTE, MARVOLA_KWIN_SCREENSHOT,
                                   width, height, scale);
        const std::string glfw =
            support::unpack_glfw(GetParam().deb, scratch.path + "/glfw", scratch.path);
        program = support::start_program_on(*kwin, glfw, static_cast<int>(640 * scale),
                                            static_cast<int>(480 * scale));
    }

    KwinWindow window_once(const std::function<bool(const KwinWindow&)>& wanted)
    {
        std::optional<KwinWindow> shown;
        support::wait_until(
            [&] {
                shown = support::find_window(*kwin, program.child.pid);
                return shown && wanted(*shown);
            },
            10.0);
        if (!shown)
            throw std::runtime_error("the program's window is gone");
        return *shown;
    }

    void close_it_and_expect_zero()
    {
        support::close_window(*kwin, program.child.pid);
        EXPECT_EQ(support::wait_exit(program.child, 20.0), 0);
        EXPECT_EQ(support::read_file(program.child.err_path), "");
    }

    void save(const support::Image& image, const std::string& name) const
    {
        support::save_ppm(image, scratch.path + "/" + name + ".ppm");
    }
};

// KWin draws a title bar above the picture (the window's content is the
// picture), names the window by its title, and by the desktop entry's app
// id where GLFW sets one.
TEST_P(KwinTest, ItsTitleBarIsKWinsAndItsAppIdTheDesktopEntrys)
{
    start();
    const KwinWindow window = window_once([](const KwinWindow&) { return true; });
    std::printf("the window with KWin's decorations: %d x %d at %d, %d; the picture at %d, %d; "
                "app id \"%s\"\n",
                window.width, window.height, window.x, window.y, program.picture.x,
                program.picture.y, window.app_id.c_str());
    EXPECT_EQ(window.title, "Marvola 2022");
    EXPECT_EQ(window.app_id, GetParam().app_id[0] != '\0' ? GetParam().app_id : window.app_id)
        << "the desktop entry's app id, where GLFW sets one";
    EXPECT_GT(window.height - 480, 20) << "a title bar above the picture";
    EXPECT_EQ(window.y + window.height, program.picture.y + 480) << "no border below it";
    close_it_and_expect_zero();
}

// Maximized, the picture keeps to the lower left corner of the window's
// content, under KWin's title bar. (KWin's empty desktop, without Plasma's
// shell, is black, as the rest of the window is: what lies behind the
// window cannot be told from it here.)
TEST_P(KwinTest, MaximizedThePictureKeepsToTheLowerLeftCorner)
{
    start();
    support::maximize_window(*kwin, program.child.pid);
    // (Its state may change before its size does.)
    const KwinWindow window =
        window_once([&](const KwinWindow& w) { return w.maximized() && w.width == kwin->width; });
    EXPECT_EQ(window.width, kwin->width);
    EXPECT_EQ(window.y + window.height, kwin->height);
    std::optional<picture::Place> corner;
    support::wait_until(
        [&] {
            corner = picture::find_scene(support::shoot_screen(*kwin).image);
            return corner && corner->x == 0;
        },
        10.0);
    ASSERT_TRUE(corner) << "the picture is on the screen";
    EXPECT_EQ(corner->x, 0);
    EXPECT_EQ(corner->y, kwin->height - 480);
    const picture::Shot shot = support::shoot_picture(*kwin);
    const picture::Comparison comparison = picture::compare_with_reference(shot.image, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    std::printf("not checked on KWin: whether the window shows what lies behind it (KWin's empty "
                "desktop is black without Plasma's shell, as the window's clear colour is)\n");
    close_it_and_expect_zero();
}

// Minimized, the window gets no frame events: it answers on, spending
// little, and the task bar's close ends it.
TEST_P(KwinTest, MinimizedItSpendsLittleAndClosesWithZero)
{
    start();
    support::minimize_window(*kwin, program.child.pid);
    window_once([](const KwinWindow& w) { return w.minimized(); });
    support::sleep_seconds(0.5);
    const double share = support::share_of_a_core(program.child.pid, 2.0);
    std::printf("minimized: %.1f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.10) << "of a core, minimized";
    support::close_window(*kwin, program.child.pid);
    EXPECT_EQ(support::wait_exit(program.child, 2.0), 0) << "closed within 2 s, minimized";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
}

// At a scale of 2 the picture has twice as many pixels each way, drawn at
// that size; at 1.5,
// which KWin offers for Wayland windows as it offers 2, it still fills its
// window.
TEST_P(KwinTest, AtAScaleOfTwoThePictureFillsTheWindow)
{
    start(2048, 1536, 2.0);
    const picture::Shot dense = support::shoot_picture(*kwin, 1280, 960);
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

TEST_P(KwinTest, AtAScaleOfOneAndAHalfThePictureFillsTheWindow)
{
    start(1536, 1152, 1.5);
    const picture::Shot shot = support::shoot_picture(*kwin, 960, 720);
    ASSERT_EQ(shot.image.width, 960) << "a picture of 960 x 720 on the screen";
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(shot.image, 640, 480), 0.0, 2 * picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot.image, "scale-1.5");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(Glfw, KwinTest, ::testing::Values(support::Glfw33, support::Glfw34),
                         [](const ::testing::TestParamInfo<GlfwBuild>& info) {
                             return info.param.name;
                         });

} // namespace
