// What only Xfce's xfwm4 does, as its session runs it (support/xfwm4.h):
// its session bus leaves nothing in /tmp. Its window manager's cases are
// every X11 window manager's (x_window_manager_test.cpp).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <string>
#include <unistd.h>

#include "support/process.h"
#include "support/x_window_manager.h"
#include "support/xfwm4.h"
#include "support/xvfb.h"

namespace {

// The session's bus listens in the machine's temporary folder; ended with
// the session, it takes its socket away.
TEST(Xfwm4Session, EndedItLeavesNoBusSocketBehind)
{
    if (const std::string missing = support::window_manager_unavailable(support::xfwm4_recipe());
        !missing.empty())
        GTEST_SKIP() << "xfwm4 cannot run here: " << missing;
    support::ScratchDir scratch{"xfwm4"};
    support::ScopedXServer x;
    Display* dpy = support::open_display(x.server.display);
    support::WindowManager xfwm4 =
        support::start_window_manager(dpy, x.server.display, scratch.path, support::xfwm4_recipe());
    const std::string socket = xfwm4.bus.socket;
    ASSERT_FALSE(socket.empty()) << "the bus names a socket path";
    EXPECT_EQ(access(socket.c_str(), F_OK), 0) << socket << " while the session runs";
    support::stop_window_manager(xfwm4);
    XCloseDisplay(dpy);
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket << " after the session";
}

} // namespace
