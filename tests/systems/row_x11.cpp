// X11 under Xvfb: the program as built, input through XTest.
#include "systems/x_session.h"

namespace systems {

support::Started started_on_x(XSession& x, std::shared_ptr<void> owner)
{
    support::Image first_frame;
    x.window = e2e::wait_for_window(x.dpy, x.child, &first_frame);
    XSession* s = &x;
    support::Started started;
    started.out = [s] { return support::read_file(s->child.out_path); };
    started.err = [s] { return support::read_file(s->child.err_path); };
    started.exit_status = [s](double timeout_s) { return support::wait_exit(s->child, timeout_s); };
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
            0.3,
            0.8,
            true,
            [](const std::string& scratch) {
                auto session = std::make_shared<systems::XSession>();
                Launch launch{{program_path()}, lay_out_shaders(scratch)};
                use_x_server(launch, session->x.server.display);
                launch.niceness = e2e::ProgramNiceness;
                session->child = spawn(launch, scratch);
                return systems::started_on_x(*session, session);
            },
            ""};
}

} // namespace support
