// What every desktop does alike to the program's window, written once over
// the desktops' rows (support/desktop_rows.h): it names the window, hides
// it (the program then spends little, and goes on by the clock), closes it
// hidden, and may scale its screen. A case is made for the rows whose
// desktop can show it (its limits, in its own support file). What only one
// desktop does is in its own file beside.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "desktops/desktop_test.h"
#include "support/key_codes.h"
#include "support/program.h"

namespace {

using desktops::DesktopTest;

using EveryDesktop = DesktopTest;
// The rows whose desktop lists its windows.
using EveryDesktopListingWindows = DesktopTest;

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The window carries the program's title, and the desktop entry's name
// where GLFW gives it one (where it cannot, the desktop names it its own
// way): its app id, or through Xwayland its class (which KWin gives in lower
// case, as it matches it to desktop entries regardless of case).
TEST_P(EveryDesktopListingWindows, ItsWindowCarriesTheTitleAndTheDesktopEntrysName)
{
    start();
    const support::DesktopWindow window =
        window_once([](const support::DesktopWindow&) { return true; });
    std::printf("the window: \"%s\", named \"%s\"\n", window.title.c_str(), window.app_id.c_str());
    EXPECT_EQ(window.title, "Marvola 2022");
    if (GetParam().client.x11()) {
        EXPECT_EQ(lower_case(window.app_id), lower_case(GetParam().app_id));
    } else if (!GetParam().app_id.empty()) {
        EXPECT_EQ(window.app_id, GetParam().app_id);
    }
    close_it_and_expect_zero();
}

TEST_P(EveryDesktop, HiddenItSpendsLittleGoesOnByTheClockAndClosesWithZero)
{
    start();
    tap(support::EvKeySpace);
    const auto shoot_it = [this] { return shoot(); };
    ASSERT_TRUE(picture::await_motion(shoot_it, picture::Motion::CounterClockwise));
    const picture::Shot before = shoot();
    const auto off_the_screen = [this] {
        return !picture::find_scene(desktop.shoot_screen().image).has_value();
    };

    desktop.minimize(program);
    EXPECT_TRUE(support::wait_until(off_the_screen, 10.0)) << "the picture left the screen";
    support::sleep_seconds(0.5);
    const double share = support::share_of_a_core(program.child.pid, 3.0);
    std::printf("hidden: %.1f %% of a core\n", share * 100);
    const support::DesktopLimits& limits = GetParam().kind.limits;
    if (GetParam().client.x11() && !limits.hides_x11_windows_untold.empty())
        std::printf("not held to little: %s\n", limits.hides_x11_windows_untold.c_str());
    else
        EXPECT_LT(share, 0.10) << "of a core, hidden";
    EXPECT_EQ(support::wait_exit(program.child, 0.0), -1) << "it runs on";

    if (!desktop.restore) {
        std::printf("not shown again: %s\n", limits.no_restore.c_str());
        EXPECT_EQ(support::read_file(program.child.err_path), "");
        return;
    }
    desktop.restore(program);
    ASSERT_TRUE(picture::await_motion(shoot_it, picture::Motion::CounterClockwise))
        << "drawn again once shown";
    const picture::Shot after = shoot();
    EXPECT_NEAR(picture::off_the_clock(before, after, support::TurnSpeed), 0.0, 15.0)
        << "the blades turned on while hidden, by the clock";

    desktop.minimize(program);
    EXPECT_TRUE(support::wait_until(off_the_screen, 10.0)) << "the picture left the screen";
    desktop.close(program);
    EXPECT_EQ(support::wait_exit(program.child, 2.0), 0) << "closed within 2 s, hidden";
    EXPECT_EQ(support::read_file(program.child.err_path), "");
}

// The image with its outermost pixels replaced by the ones next to them: a
// desktop that scales a window itself blends them with what lies beside it
// (its title bar, the desktop).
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

// At a scale of 2 the picture has twice as many pixels each way, and fills
// them, drawn at that size; at 1.5 (which the desktops give a window as a
// scale of 2 and shrink) it still fills its window. On the rows whose
// picture can be held to the reference at those scales.
using EveryDesktopScaled = DesktopTest;

TEST_P(EveryDesktopScaled, AtAScaleOfTwoThePictureFillsTheWindowSharply)
{
    start(2.0);
    const picture::Shot dense = desktop.shoot_picture(program, 1280, 960);
    ASSERT_EQ(dense.image.width, 1280) << "a picture of 1280 x 960 on the screen";
    const picture::Comparison comparison = picture::compare_with_reference(
        support::scaled_to(dense.image, 640, 480), 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(comparison))
        << "scaled down to 640 x 480, " << picture::worst_pixel(comparison);
    // The sky's gradient alone changes from one row to the next at most
    // rows: tens of thousands of squares.
    const size_t detailed = picture::squares_with_detail(dense.image);
    std::printf("scale 2: %zu of the 307200 squares of 2 x 2 pixels are not one colour\n",
                detailed);
    EXPECT_GT(detailed, 20000u) << "drawn at 1280 x 960, not scaled up";
    if (HasFailure())
        save(dense.image, "scale-2");
    close_it_and_expect_zero();
}

TEST_P(EveryDesktopScaled, AtAScaleOfOneAndAHalfThePictureFillsTheWindow)
{
    start(1.5);
    const picture::Shot shot = desktop.shoot_picture(program, 960, 720);
    ASSERT_EQ(shot.image.width, 960) << "a picture of 960 x 720 on the screen";
    // Two resamplings (the desktop's of the window drawn at a scale of 2,
    // and ours to 640 x 480) move a smooth gradient by a shade more than
    // one does, most in the sun's.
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

INSTANTIATE_TEST_SUITE_P(On, EveryDesktop, ::testing::ValuesIn(support::desktop_rows()),
                         desktops::row_name);
INSTANTIATE_TEST_SUITE_P(
    On, EveryDesktopListingWindows,
    ::testing::ValuesIn(support::desktop_rows_where([](const support::DesktopRow& row) {
        return row.kind.limits.no_window_list.empty();
    })),
    desktops::row_name);
INSTANTIATE_TEST_SUITE_P(
    On, EveryDesktopScaled,
    ::testing::ValuesIn(support::desktop_rows_where([](const support::DesktopRow& row) {
        return row.no_scaled_picture().empty();
    })),
    desktops::row_name);

} // namespace
