// sway (wlroots), a tiling compositor, headless as an unprivileged user: the
// program against a GLFW unpacked from a Debian package, tiled to the whole
// output as sway places a new window, its picture in the window's lower
// left corner; input through the test's own virtual keyboard and pointer.
#include "support/sway.h"
#include "support/weston.h"
#include "support/window_system.h"

namespace {

struct SwaySession {
    support::Sway sway;
    support::SwayProgram program;
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;
    explicit SwaySession(const std::string& scratch)
        : sway(support::start_sway(scratch, MARVOLA_WLR_INPUT))
    {
    }
    ~SwaySession()
    {
        support::kill_child(program.child);
        support::stop_sway(sway);
    }
};

} // namespace

namespace support {

WindowSystem sway_system(const char* name, const std::string& glfw_deb)
{
    // A shot's time is known only to within grim's run, as with weston's
    // screenshooter.
    return {name,
            "\n",
            0.0,
            1.6,
            true,
            [glfw_deb](const std::string& scratch) {
                auto s = std::make_shared<SwaySession>(scratch);
                const std::string glfw = unpack_glfw(glfw_deb, scratch + "/glfw", scratch);
                s->program = start_program_on(s->sway, glfw);
                SwaySession* w = s.get();
                Started started;
                report_the_child(started, &w->program.child);
                started.key = [w](Key key, bool press) {
                    support::key(w->sway, key == Key::Space ? EvKeySpace : EvKeyEscape, press);
                };
                // Near the picture's corner, away from the blades.
                started.click = [w] {
                    const SwayWindow& window = w->program.window;
                    support::click(w->sway, window.x + 600, window.y + window.height - 30);
                };
                started.shoot = [w] { return shoot_picture(w->sway, w->program.window); };
                started.request_close = [w] {
                    sway_command(w->sway,
                                 "[pid=" + std::to_string(w->program.child.pid) + "] kill");
                };
                started.session = std::move(s);
                return started;
            },
            find_on_path("sway").empty() || find_on_path("grim").empty() ? "it needs sway and grim"
                                                                         : ""};
}

} // namespace support
