// What only GNOME's mutter does to the program's window, on its Wayland
// rows (GLFW 3.3, and 3.4 with the libdecor its package brings): maximized
// (Super+Up), the window is far larger than the picture; mutter draws no
// decorations for a Wayland window, so GLFW draws its own or libdecor does;
// and with Xwayland its session leaves no X display behind. Its hiding
// (Super+H) and scales are checked with every desktop's
// (every_desktop_test.cpp), its lines, controls, reference picture and
// mutter's close (Alt+F4) with every window system's (tests/systems).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "desktops/desktop_test.h"
#include "support/mutter.h"

namespace {

using desktops::DesktopTest;
using picture::Place;

struct MutterTest : DesktopTest {
    support::Mutter& mutter() const { return support::mutter_of(desktop); }

    [[nodiscard]] bool with_libdecor() const { return GetParam().client.with_libdecor; }

    // The picture once it stands somewhere else than it stood.
    std::optional<Place> moved_picture()
    {
        std::optional<Place> moved;
        support::wait_until(
            [&] {
                moved = support::settled_picture(mutter());
                return moved && (moved->x != program.picture.x || moved->y != program.picture.y);
            },
            10.0);
        return moved;
    }
};

// Maximized, the window covers the whole screen (there is no panel), the
// picture stays 640 x 480 in the lower left corner of its content, and
// nothing of the desktop behind it shows anywhere.
TEST_P(MutterTest, MaximizedTheWindowShowsNothingOfWhatLiesBehindIt)
{
    start();
    desktop.maximize(program);
    const std::optional<Place> corner = moved_picture();
    ASSERT_TRUE(corner) << "the picture moved as the window was maximized";
    // In the lower left corner of the window's content: of the whole
    // screen with GLFW 3.4 (libdecor draws no border around a maximized
    // window), inside the 4-pixel border of its own frame with GLFW 3.3.
    const int border = with_libdecor() ? 0 : 4;
    EXPECT_EQ(corner->x, border);
    EXPECT_EQ(corner->y, mutter().height - 480 - border);
    const support::Image screen = support::shoot_screen(mutter()).image;
    const support::Bounds whole{0, 0, mutter().width, mutter().height};
    const long see_through = support::desktop_pixels_within(mutter(), screen, whole);
    std::printf("maximized: %ld pixels of the desktop show on the screen\n", see_through);
    EXPECT_EQ(see_through, 0) << "pixels of the window that show what lies behind it";
    const picture::Shot shot = support::shoot_picture(mutter());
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
    const support::Image screen = support::shoot_screen(mutter()).image;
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
    const support::Bounds window = support::changed_bounds(mutter(), screen);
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
    support::click(mutter(), x + 640 - 16, y - 12);
    EXPECT_EQ(support::wait_exit(program.child, 20.0), 0) << "its close button ended it";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
    if (HasFailure())
        save(screen, "decorations");
}

std::vector<support::DesktopRow> wayland_rows()
{
    std::vector<support::DesktopRow> rows = support::desktop_rows("mutter");
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const support::DesktopRow& row) { return row.client.x11(); }),
               rows.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(On, MutterTest, ::testing::ValuesIn(wayland_rows()), desktops::row_name);

// With Xwayland, mutter makes X displays' sockets and lock files in the
// machine's own folders (/tmp/.X11-unix, /tmp); the session's end takes
// them away, so that nothing of it is left for the next display to find.
// (The next display may be another session's, started meanwhile, which
// took the display number freed: its files name that server.)
TEST(MutterSession, EndedItLeavesNoXDisplayBehind)
{
    if (const std::string missing = support::mutter_unavailable(/*xwayland=*/true);
        !missing.empty())
        GTEST_SKIP() << "mutter cannot run here: " << missing;
    support::ScratchDir scratch{"mutter"};
    support::DesktopScreen screen;
    screen.xwayland = true;
    support::Mutter mutter = support::start_mutter(scratch.path, MARVOLA_MUTTER_REMOTE, screen);
    const std::vector<std::string> made = support::x_display_files(mutter.process.pid);
    const std::string display_lock = "/tmp/.X" + mutter.x_display.substr(1) + "-lock";
    EXPECT_NE(std::find(made.begin(), made.end(), display_lock), made.end())
        << display_lock << " names mutter while the session runs";
    for (const std::string& path : made)
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path << " while the session runs";
    const pid_t ended = mutter.process.pid;
    support::stop_mutter(mutter);
    EXPECT_EQ(support::x_display_files(ended), std::vector<std::string>{})
        << "lock files that still name mutter, and their sockets";
    // (x_display_files gives each display's lock file, then its socket.)
    for (size_t i = 0; i + 1 < made.size(); i += 2) {
        const bool taken_again = access(made[i].c_str(), F_OK) == 0;
        if (!taken_again) {
            EXPECT_NE(access(made[i + 1].c_str(), F_OK), 0) << made[i + 1] << " after the session";
        }
    }
}

} // namespace
