// KDE Plasma's KWin, headless on its virtual backend as an unprivileged user
// with a session bus of its own: the program against a GLFW unpacked from a
// Debian package; input through KWin's fake input, pictures through its
// screenshot interface, the close request Plasma's task bar's.
#include "support/kwin.h"
#include "support/weston.h"
#include "support/window_system.h"

namespace {

struct KwinSession {
    support::Kwin kwin;
    support::KwinProgram program;
    KwinSession(const KwinSession&) = delete;
    KwinSession& operator=(const KwinSession&) = delete;
    explicit KwinSession(const std::string& scratch)
        : kwin(support::start_kwin(scratch, MARVOLA_KWIN_REMOTE, MARVOLA_KWIN_SCREENSHOT))
    {
    }
    ~KwinSession()
    {
        support::kill_child(program.child);
        support::stop_kwin(kwin);
    }
};

} // namespace

namespace support {

WindowSystem kwin_system(const char* name, const std::string& glfw_deb)
{
    // A shot's time is known only to within KWin's capture.
    return {name,
            "\n",
            0.0,
            1.6,
            true,
            [glfw_deb](const std::string& scratch) {
                auto s = std::make_shared<KwinSession>(scratch);
                const std::string glfw = unpack_glfw(glfw_deb, scratch + "/glfw", scratch);
                s->program = start_program_on(s->kwin, glfw);
                KwinSession* k = s.get();
                Started started;
                report_the_child(started, &k->program.child);
                started.key = [k](Key key, bool press) {
                    support::key(k->kwin, key == Key::Space ? EvKeySpace : EvKeyEscape, press);
                };
                // Near the picture's corner, away from the blades.
                started.click = [k] {
                    support::click(k->kwin, k->program.picture.x + 600, k->program.picture.y + 450);
                };
                started.shoot = [k] { return shoot_picture(k->kwin); };
                started.request_close = [k] { close_window(k->kwin, k->program.child.pid); };
                started.session = std::move(s);
                return started;
            },
            kwin_unavailable()};
}

} // namespace support
