// What only KDE Plasma's KWin does to the program's window, on each of its
// rows (GLFW 3.3 and 3.4 on Wayland, the X11 GLFW through Xwayland): it
// draws the title bar (Breeze's) for it, and maximizes it as the task bar
// asks. Its names, hiding and scales are checked with every desktop's
// (every_desktop_test.cpp), its lines, controls, reference picture and the
// task bar's close with every window system's (tests/systems).
#include <cstdio>
#include <optional>

#include "desktops/desktop_test.h"
#include "support/kwin.h"

namespace {

using desktops::DesktopTest;
using support::DesktopWindow;

using KwinTest = DesktopTest;

// KWin draws a title bar above the picture (the window's content is the
// picture), and no border below it.
TEST_P(KwinTest, ItsTitleBarIsKWins)
{
    start();
    const DesktopWindow window = window_once([](const DesktopWindow&) { return true; });
    std::printf("the window with KWin's decorations: %d x %d at %d, %d; the picture at %d, %d\n",
                window.width, window.height, window.x, window.y, program.picture.x,
                program.picture.y);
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
    const support::Kwin& kwin = support::kwin_of(desktop);
    desktop.maximize(program);
    // (Its state may change before its size does.)
    const DesktopWindow window =
        window_once([&](const DesktopWindow& w) { return w.maximized && w.width == kwin.width; });
    EXPECT_EQ(window.width, kwin.width);
    EXPECT_EQ(window.y + window.height, kwin.height);
    std::optional<picture::Place> corner;
    support::wait_until(
        [&] {
            corner = picture::find_scene(desktop.shoot_screen().image);
            return corner && corner->x == 0 && corner->y == kwin.height - 480;
        },
        10.0);
    ASSERT_TRUE(corner) << "the picture is on the screen";
    EXPECT_EQ(corner->x, 0);
    EXPECT_EQ(corner->y, kwin.height - 480);
    const picture::Comparison comparison = picture::compare_with_reference(shoot().image, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    std::printf("not checked on KWin: whether the window shows what lies behind it (KWin's empty "
                "desktop is black without Plasma's shell, as the window's clear colour is)\n");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(On, KwinTest, ::testing::ValuesIn(support::desktop_rows("kwin")),
                         desktops::row_name);

} // namespace
