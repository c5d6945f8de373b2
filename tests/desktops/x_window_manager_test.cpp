// What the X11 desktops' window managers do to the program's window, on
// the rows of every desktop that is one (Xfce's xfwm4, KDE Plasma's
// kwin_x11, each on an X server of its own, the program as built): they
// frame it with a title bar and a close control, know it by the class the
// desktop entry names, and maximize it to the whole screen. Their names,
// minimizing and the window manager's close are checked with every
// desktop's (every_desktop_test.cpp), the lines, controls and reference
// picture with every window system's (tests/systems).
// desktop_test.h first: it brings GoogleTest before Xlib, whose macros clash
// with it.
#include "desktops/desktop_test.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/x_window_manager.h"
#include "support/xvfb.h"

namespace {

using desktops::DesktopTest;

struct XWindowManagerTest : DesktopTest {
    [[nodiscard]] Display* dpy() const { return support::display_of(desktop); }
    [[nodiscard]] Window window() const { return support::program_window_of(desktop); }

    // The window manager's actions the window allows (_NET_WM_ALLOWED_ACTIONS).
    std::vector<std::string> allowed_actions() const
    {
        std::vector<std::string> names;
        for (const long atom : support::window_property(dpy(), window(), "_NET_WM_ALLOWED_ACTIONS",
                                                        AnyPropertyType)) {
            char* name = XGetAtomName(dpy(), static_cast<Atom>(atom));
            names.emplace_back(name != nullptr ? name : "");
            XFree(name);
        }
        return names;
    }
};

// A frame with a title bar around the 640 x 480 window (Breeze's on KDE),
// a close control among the actions, and the class the desktop entry
// names (StartupWMClass).
TEST_P(XWindowManagerTest, TheWindowManagerFramesItWithATitleBarAndAClose)
{
    start();
    const support::FrameExtents frame = support::frame_extents(dpy(), window());
    std::printf("%s's frame: left %ld, right %ld, top %ld, bottom %ld\n", GetParam().name,
                frame.left, frame.right, frame.top, frame.bottom);
    EXPECT_GT(frame.top, 10) << "a title bar above the window";
    int width = 0;
    int height = 0;
    support::window_size(dpy(), window(), &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    const std::vector<std::string> actions = allowed_actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_CLOSE"), actions.end())
        << "the window manager offers to close it";
    EXPECT_EQ(support::window_class(dpy(), window()), support::desktop_entry_window_class());
    close_it_and_expect_zero();
}

// Maximized, the window is larger than the picture, which stays 640 x 480
// in its lower left corner; the rest is what each frame clears to, black.
TEST_P(XWindowManagerTest, MaximizedThePictureStaysInTheLowerLeftCornerOnBlack)
{
    start();
    desktop.maximize(program);
    int width = 0;
    int height = 0;
    support::wait_until(
        [&] {
            support::window_size(dpy(), window(), &width, &height);
            return width > 900 && height > 600;
        },
        10.0);
    ASSERT_GT(width, 900) << "maximized on the 1024 x 768 screen";
    ASSERT_GT(height, 600);
    support::Image shot;
    support::wait_until(
        [&] {
            shot = support::grab(dpy(), window());
            return shot.width == width && shot.at(10, shot.height - 10) != 0;
        },
        10.0);
    size_t not_black = 0;
    support::Image corner{640, 480, {}};
    for (int row = 0; row < shot.height; ++row)
        for (int column = 0; column < shot.width; ++column) {
            const uint32_t pixel = shot.at(column, row);
            if (column < 640 && row >= shot.height - 480)
                corner.pixels.push_back(pixel);
            else
                not_black += pixel != 0 ? 1 : 0;
        }
    std::printf("maximized %d x %d: %zu pixels beside the picture not black\n", width, height,
                not_black);
    EXPECT_EQ(not_black, 0u);
    const picture::Comparison comparison = picture::compare_with_reference(corner, 0.0);
    EXPECT_TRUE(picture::matches(comparison)) << picture::worst_pixel(comparison);
    if (HasFailure())
        save(shot, "maximized");
    close_it_and_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(
    On, XWindowManagerTest,
    ::testing::ValuesIn(support::desktop_rows_where([](const support::DesktopRow& row) {
        return row.kind.x_window_manager;
    })),
    desktops::row_name);

} // namespace
