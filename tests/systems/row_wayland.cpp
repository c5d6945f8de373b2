// Wayland on a headless weston with no X server, the program against a GLFW
// unpacked from a Debian package; input through the test-only weston module.
#include "support/weston.h"
#include "support/window_system.h"

namespace {

struct WestonSession {
    support::Weston weston;
    support::WestonProgram program;
    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;
    explicit WestonSession(const std::string& scratch)
        : weston(support::start_weston(scratch, MARVOLA_WESTON_MODULE))
    {
    }
    ~WestonSession()
    {
        support::kill_child(program.child);
        support::stop_weston(weston);
    }
};

} // namespace

namespace support {

WindowSystem wayland_system(const char* name, const std::string& glfw_deb)
{
    // A shot's time is only known to within the run of weston-screenshooter,
    // which takes longer on a busy machine: a longer interval makes that
    // matter less.
    return {name,
            {"wayland", {"glfw_wayland"}},
            "\n",
            0.0,
            1.6,
            true,
            [glfw_deb](const std::string& scratch) {
                auto s = std::make_shared<WestonSession>(scratch);
                const std::string glfw = unpack_glfw(glfw_deb, scratch + "/glfw", scratch);
                s->program = start_program_on(s->weston, glfw);
                settled_picture(s->weston, s->program.window);
                WestonSession* w = s.get();
                Started started;
                report_the_child(started, &w->program.child);
                started.key = [w](Key key, bool press) {
                    support::key(w->weston, key == Key::Space ? EvKeySpace : EvKeyEscape, press);
                };
                // Near the window's corner, away from the blades the
                // pointer would hide.
                started.click = [w] {
                    const WindowInfo& window = w->program.window;
                    support::click(w->weston, window.x + 600, window.y + 450);
                };
                started.shoot = [w] { return support::shoot(w->weston, w->program.window); };
                started.request_close = [w] { send(w->weston, "close"); };
                started.session = std::move(s);
                return started;
            },
            {}};
}

} // namespace support
