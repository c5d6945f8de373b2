// An X11 desktop with a real window manager: Xfce's xfwm4 on Xvfb, which
// frames the program's window; the program as built, input through XTest,
// the close request the window manager's own.
// x_session.h first: it brings GoogleTest before Xlib, whose macros clash
// with it.
#include "systems/x_session.h"

#include "support/xfwm4.h"

namespace {

struct XfwmSession {
    systems::XSession x;
    support::Xfwm4 xfwm4;
    std::string scratch;
    XfwmSession(const XfwmSession&) = delete;
    XfwmSession& operator=(const XfwmSession&) = delete;
    explicit XfwmSession(const std::string& scratch_dir)
        : xfwm4(support::start_xfwm4(x.dpy, x.x.server.display, scratch_dir)), scratch(scratch_dir)
    {
    }
    ~XfwmSession()
    {
        support::kill_child(x.child);
        support::stop_xfwm4(xfwm4);
    }
};

} // namespace

namespace support {

WindowSystem xfwm4_system()
{
    return {"xfwm4",
            "\n",
            0.0,
            1.6,
            true,
            [](const std::string& scratch) {
                auto session = std::make_shared<XfwmSession>(scratch);
                systems::start_program_on_x(session->x, scratch);
                Started started = systems::started_on_x(session->x, session);
                XfwmSession* s = session.get();
                started.request_close = [s] {
                    wm_close(s->x.x.server.display, s->x.window, s->scratch);
                };
                return started;
            },
            xfwm4_unavailable()};
}

} // namespace support
