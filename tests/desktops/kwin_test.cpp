// What only KDE Plasma's KWin does to the program's window, on each of its
// rows (GLFW 3.3 and 3.4 on Wayland, the X11 GLFW through Xwayland): it
// draws the title bar (Breeze's) for it, and maximizes it as the task bar
// asks. Its names, hiding and scales are checked with every desktop's
// (every_desktop_test.cpp), its lines, controls, reference picture and the
// task bar's close with every window system's (tests/systems).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "desktops/desktop_test.h"
#include "support/kwin.h"

namespace {

using desktops::DesktopTest;
using support::DesktopWindow;

using KwinTest = DesktopTest;

// KWin draws a title bar above the picture (the window's content is the
// picture) with Breeze, Plasma's own decoration, and below it no more
// border than on its sides (none on KWin 5, Breeze's one-pixel outline on
// KWin 6).
TEST_P(KwinTest, ItsTitleBarIsKWinsBreeze)
{
    start();
    const DesktopWindow window = window_once([](const DesktopWindow&) { return true; });
    const std::string plugin = support::decoration_plugin(support::kwin_of(desktop));
    std::printf("the window with KWin's decorations (%s): %d x %d at %d, %d; the picture at %d, "
                "%d\n",
                plugin.c_str(), window.width, window.height, window.x, window.y, program.picture.x,
                program.picture.y);
    EXPECT_EQ(plugin, "org.kde.breeze") << "the decoration KWin draws with";
    EXPECT_GT(window.height - 480, 20) << "a title bar above the picture";
    const int side = program.picture.x - window.x;
    EXPECT_EQ(window.x + window.width, program.picture.x + 640 + side) << "the same on each side";
    EXPECT_EQ(window.y + window.height, program.picture.y + 480 + side) << "the side's below";
    close_it_and_expect_zero();
}

constexpr uint32_t Magenta = 0xFF00FF;

long magenta_pixels(const support::Image& image)
{
    return std::count(image.pixels.begin(), image.pixels.end(), Magenta);
}

// A window of magenta, a colour the scene has nowhere, by weston's image
// viewer: something behind the program's window (KWin's own empty desktop,
// without Plasma's shell, is black, as the window's clear colour is). On
// the screen when this returns.
void show_a_backdrop(const support::Kwin& kwin, support::ChildSet& children,
                     const std::string& scratch)
{
    const std::string image = scratch + "/magenta.png";
    const support::ToolRun made =
        support::run_tool({"convert", "-size", "1024x768", "xc:#ff00ff", image}, scratch);
    if (made.status != 0)
        throw std::runtime_error("cannot make the backdrop's picture: " + made.err);
    const support::Child& viewer =
        children.add(support::on_kwin(kwin, {"weston-image", image}), scratch);
    if (!support::wait_until([&] { return magenta_pixels(support::shoot_screen(kwin).image) > 0; },
                             20.0))
        throw std::runtime_error("the backdrop never showed: " +
                                 support::read_file(viewer.err_path));
}

// Maximized above another window, the program's window covers the whole
// screen and nothing behind it shows anywhere; the picture keeps to the
// lower left corner of its content, under KWin's title bar.
TEST_P(KwinTest, MaximizedTheWindowShowsNothingOfWhatLiesBehindIt)
{
    start();
    const support::Kwin& kwin = support::kwin_of(desktop);
    support::ChildSet backdrop;
    show_a_backdrop(kwin, backdrop, scratch.path);
    support::activate_window(kwin, program.child.pid);
    ASSERT_TRUE(support::wait_until(
        [&] {
            const std::optional<support::KwinWindow> ours = find_window(kwin, program.child.pid);
            return ours && ours->active();
        },
        10.0))
        << "the program's window made the active one again";
    desktop.maximize(program);
    // (Its state may change before its size does.)
    const DesktopWindow window =
        window_once([&](const DesktopWindow& w) { return w.maximized && w.width == kwin.width; });
    EXPECT_EQ(window.width, kwin.width);
    EXPECT_EQ(window.y + window.height, kwin.height);
    std::optional<picture::Place> corner;
    support::Image screen;
    support::wait_until(
        [&] {
            screen = desktop.shoot_screen().image;
            corner = picture::find_scene(screen);
            return corner && corner->x == 0 && corner->y == kwin.height - 480;
        },
        10.0);
    if (!corner)
        save(screen, "maximized");
    ASSERT_TRUE(corner) << "the picture is on the screen";
    EXPECT_EQ(corner->x, 0);
    EXPECT_EQ(corner->y, kwin.height - 480);
    const long see_through = magenta_pixels(screen);
    std::printf("maximized: %ld pixels of the window behind show on the screen\n", see_through);
    EXPECT_EQ(see_through, 0) << "pixels of the screen that show what lies behind the window";
    const picture::Comparison comparison = picture::compare_with_reference(shoot().image, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(screen, "maximized");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(On, KwinTest, ::testing::ValuesIn(support::desktop_rows("kwin")),
                         desktops::row_name);

} // namespace
