// What only a real X11 window manager does to the program's window: Xfce's
// xfwm4 (support/xfwm4.h) frames it with a title bar and buttons, maximizes
// it to the whole screen and minimizes it. Its lines, controls and the
// window manager's close are checked with every other window system's
// (tests/systems).
#include "e2e/harness.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/xfwm4.h"

namespace {

struct Xfwm4Test : e2e::ProgramTest {
    support::Xfwm4 xfwm4;

    void SetUp() override
    {
        if (!support::xfwm4_unavailable().empty())
            GTEST_SKIP() << "xfwm4 cannot run here: " << support::xfwm4_unavailable();
        ProgramTest::SetUp();
    }

    void TearDown() override
    {
        support::kill_child(child);
        support::stop_xfwm4(xfwm4);
        ProgramTest::TearDown();
    }

    void start_on_xfwm4()
    {
        start_server();
        xfwm4 = support::start_xfwm4(dpy, x.display, root);
        launch();
        window = e2e::wait_for_window(dpy, child, &first_frame);
    }

    // The window manager's actions the window allows (_NET_WM_ALLOWED_ACTIONS).
    std::vector<std::string> allowed_actions()
    {
        std::vector<std::string> names;
        for (const long atom :
             support::window_property(dpy, window, "_NET_WM_ALLOWED_ACTIONS", AnyPropertyType)) {
            char* name = XGetAtomName(dpy, static_cast<Atom>(atom));
            names.emplace_back(name != nullptr ? name : "");
            XFree(name);
        }
        return names;
    }

    void close_it_and_expect_zero()
    {
        support::wm_close(x.display, window, root);
        EXPECT_EQ(wait_for_exit(), 0);
        EXPECT_EQ(err(), "");
    }
};

// The session's bus listens in the machine's temporary folder; ended with
// the session, it takes its socket away.
TEST_F(Xfwm4Test, EndedTheSessionLeavesNoBusSocketBehind)
{
    start_on_xfwm4();
    close_it_and_expect_zero();
    const std::string socket = xfwm4.bus_socket;
    ASSERT_FALSE(socket.empty()) << "the bus names a socket path";
    EXPECT_EQ(access(socket.c_str(), F_OK), 0) << socket << " while the session runs";
    support::stop_xfwm4(xfwm4);
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket << " after the session";
}

// A frame with a title bar around the 640 x 480 window, a close control
// among the actions, and the class the desktop entry names.
TEST_F(Xfwm4Test, TheWindowManagerFramesItWithATitleBarAndAClose)
{
    start_on_xfwm4();
    const support::FrameExtents frame = support::frame_extents(dpy, window);
    std::printf("xfwm4's frame: left %ld, right %ld, top %ld, bottom %ld\n", frame.left,
                frame.right, frame.top, frame.bottom);
    EXPECT_GT(frame.top, 10) << "a title bar above the window";
    int width = 0;
    int height = 0;
    support::window_size(dpy, window, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    const std::vector<std::string> actions = allowed_actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_CLOSE"), actions.end())
        << "the window manager offers to close it";
    EXPECT_EQ(support::window_class(dpy, window), support::desktop_entry_window_class());
    close_it_and_expect_zero();
}

// Maximized, the window is larger than the picture, which stays 640 x 480
// in its lower left corner; the rest is what each frame clears to, black.
TEST_F(Xfwm4Test, MaximizedThePictureStaysInTheLowerLeftCornerOnBlack)
{
    start_on_xfwm4();
    support::wm_maximize(x.display, window, root);
    int width = 0;
    int height = 0;
    support::wait_until(
        [&] {
            support::window_size(dpy, window, &width, &height);
            return width > 900 && height > 600;
        },
        10.0);
    ASSERT_GT(width, 900) << "maximized on the 1024 x 768 screen";
    ASSERT_GT(height, 600);
    support::Image shot;
    support::wait_until(
        [&] {
            shot = support::grab(dpy, window);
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

// Minimized, the program draws nothing and spends next to nothing (nothing
// paces its frames on X11: it drew as fast as it could, five cores' worth
// here); restored, the blades stand where the clock says, and the window
// manager's close while minimized ends it with 0.
TEST_F(Xfwm4Test, MinimizedItSpendsLittleGoesOnByTheClockAndTheWindowManagersCloseEndsIt)
{
    start_on_xfwm4();
    support::key(dpy, XK_space, true);
    support::key(dpy, XK_space, false);
    const support::MinimizedAndRestored run = support::minimize_and_restore(
        dpy, x.display, window, root, [this] { return e2e::shoot_fresh(dpy, window); },
        [this](double seconds) { return support::share_of_a_core(child.pid, seconds); });
    std::printf("minimized: %.1f %% of a core\n", run.share * 100);
    EXPECT_LT(run.share, 0.10) << "of a core, minimized";
    EXPECT_NEAR(picture::off_the_clock(run.before, run.after, support::TurnSpeed), 0.0, 15.0)
        << "the blades turned on while minimized, by the clock";
    close_it_and_expect_zero();
}

} // namespace
