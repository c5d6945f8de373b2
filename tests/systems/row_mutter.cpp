// GNOME's mutter, headless as an unprivileged user with the session GNOME
// gives it (a session bus, PipeWire): the program against a GLFW unpacked
// from a Debian package, GLFW 3.4 with the libdecor its package depends on;
// and the program as built, with the machine's X11 GLFW, through the
// Xwayland mutter runs. Input and pictures through mutter's remote desktop
// and screencast, the close request mutter's own (Alt+F4).
#include "support/mutter.h"
#include "support/weston.h"
#include "support/window_system.h"

namespace {

constexpr int EvKeyLeftAlt = 56;
constexpr int EvKeyF4 = 62;

struct MutterSession {
    support::Mutter mutter;
    support::MutterProgram program;
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;
    MutterSession(const std::string& scratch, const support::MutterScreen& screen)
        : mutter(support::start_mutter(scratch, MARVOLA_MUTTER_REMOTE, screen))
    {
    }
    ~MutterSession()
    {
        support::kill_child(program.child);
        support::stop_mutter(mutter);
    }
};

} // namespace

namespace support {

namespace {

// The program's input, pictures and close, once it runs in the session.
Started started_on(std::shared_ptr<MutterSession> s)
{
    MutterSession* m = s.get();
    Started started;
    report_the_child(started, &m->program.child);
    started.key = [m](Key key, bool press) {
        support::key(m->mutter, key == Key::Space ? EvKeySpace : EvKeyEscape, press);
    };
    // Near the picture's corner, away from the blades.
    started.click = [m] {
        support::click(m->mutter, m->program.picture.x + 600, m->program.picture.y + 450);
    };
    started.shoot = [m] { return shoot_picture(m->mutter); };
    started.request_close = [m] { press_together(m->mutter, {EvKeyLeftAlt, EvKeyF4}); };
    started.session = std::move(s);
    return started;
}

} // namespace

// Over some 2.4 s of readable steps: a capture's run (0.1 s to over a
// second on 2 cores) lengthens a step, and one too long to be read is left
// out; the longer the whole, the less a frame's time off by a frame moves
// the speed.
constexpr double MutterSpeedInterval = 2.4;

WindowSystem mutter_system(const char* name, const std::string& glfw_deb, bool with_libdecor)
{
    return {name,
            "\n",
            0.0,
            MutterSpeedInterval,
            true,
            [glfw_deb, with_libdecor](const std::string& scratch) {
                auto s = std::make_shared<MutterSession>(scratch, MutterScreen{});
                std::string glfw = unpack_glfw(glfw_deb, scratch + "/glfw", scratch);
                const std::vector<std::string> env =
                    with_libdecor ? unpack_libdecor(scratch, glfw) : std::vector<std::string>{};
                s->program = start_program_on(s->mutter, glfw, env);
                return started_on(std::move(s));
            },
            mutter_unavailable()};
}

WindowSystem mutter_xwayland_system()
{
    return {"mutter_xwayland",
            "\n",
            0.0,
            MutterSpeedInterval,
            true,
            [](const std::string& scratch) {
                MutterScreen screen;
                screen.xwayland = true;
                auto s = std::make_shared<MutterSession>(scratch, screen);
                s->program = start_program_on_xwayland(s->mutter);
                return started_on(std::move(s));
            },
            mutter_unavailable(true)};
}

} // namespace support
