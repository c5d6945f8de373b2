// What only sway (wlroots' tiling compositor) does to the program's window,
// on each of its rows (GLFW 3.3 and 3.4 on Wayland, the X11 GLFW through
// Xwayland): it tiles a new window to the whole output, so the window is far
// larger than the picture; floating, it is the picture under sway's own
// title bar. Its names, hiding (another workspace) and scales are checked
// with every desktop's (every_desktop_test.cpp), its lines, controls and the
// compositor's close with every window system's (tests/systems).
#include <cstdio>
#include <string>

#include "desktops/desktop_test.h"
#include "support/sway.h"

namespace {

using desktops::DesktopTest;
using support::SwayWindow;

struct SwayTest : DesktopTest {
    support::Sway& sway() const { return support::sway_of(desktop); }

    // The window as sway lists it, with its title bar apart.
    SwayWindow window() const
    {
        return support::window_once(sway(), program.child.pid,
                                    [](const SwayWindow&) { return true; });
    }

    // Floating, at the size the program asked for.
    SwayWindow float_it()
    {
        support::sway_command(sway(),
                              "[pid=" + std::to_string(program.child.pid) + "] floating enable");
        const SwayWindow floating =
            support::window_once(sway(), program.child.pid, [](const SwayWindow& shown) {
                return shown.floating && shown.width == 640 && shown.height == 480;
            });
        program.picture = support::picture_place(sway(), floating);
        return floating;
    }
};

// Tiled to the whole output, the window is larger than the picture, which
// stays 640 x 480 in its lower left corner. The rest of it is what each
// frame clears to, black: nothing of the compositor's magenta background
// shows through anywhere.
TEST_P(SwayTest, TiledToTheWholeOutputTheWindowShowsNothingOfWhatLiesBehindIt)
{
    start();
    const SwayWindow window = this->window();
    ASSERT_FALSE(window.floating);
    ASSERT_GT(window.width, 900) << "tiled to the 1024 x 768 output";
    ASSERT_GT(window.height, 700);
    const support::Image shot = support::settled_window(sway(), window);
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
// not a button).
TEST_P(SwayTest, FloatingTheWindowIsThePictureUnderSwaysTitleBar)
{
    start();
    const SwayWindow window = float_it();
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    EXPECT_GT(window.title_bar, 0) << "sway draws a title bar for it";
    const support::Image shot = support::settled_window(sway(), window);
    const picture::Comparison comparison = picture::compare_with_reference(shot, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot, "floating");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(On, SwayTest, ::testing::ValuesIn(support::desktop_rows("sway")),
                         desktops::row_name);

} // namespace
