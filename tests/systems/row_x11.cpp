// X11 under Xvfb: the program as built, input through XTest.
#include "systems/x_session.h"

namespace systems {

void start_program_on_x(XSession& x, const std::string& scratch)
{
    support::Launch launch{{support::program_path()}, support::lay_out_shaders(scratch)};
    support::use_x_server(launch, x.x.server.display);
    launch.niceness = e2e::ProgramNiceness;
    x.child = support::spawn(launch, scratch);
}

support::Started started_on_x(XSession& x, std::shared_ptr<void> owner)
{
    support::Image first_frame;
    x.window = e2e::wait_for_window(x.dpy, x.child, &first_frame);
    XSession* s = &x;
    support::Started started;
    support::report_the_child(started, &s->child);
    started.key = [s](support::Key key, bool press) {
        support::key(s->dpy, key == support::Key::Space ? XK_space : XK_Escape, press);
    };
    started.click = [s] {
        support::mouse_button(s->dpy, s->window, 1, true);
        support::mouse_button(s->dpy, s->window, 1, false);
    };
    started.shoot = [s] { return e2e::shoot_fresh(s->dpy, s->window); };
    started.request_close = [s] { support::request_close(s->dpy, s->window); };
    started.session = std::move(owner);
    return started;
}

} // namespace systems

namespace support {

WindowSystem x11_system()
{
    return {"x11",
            "\n",
            0.0,
            1.6,
            true,
            [](const std::string& scratch) {
                auto session = std::make_shared<systems::XSession>();
                systems::start_program_on_x(*session, scratch);
                return systems::started_on_x(*session, session);
            },
            ""};
}

} // namespace support
