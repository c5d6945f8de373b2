// The desktops' rows (support/desktop_rows.h): the program on a desktop's
// own compositor, input through the devices the desktop had from its
// start, pictures of its screen, the close request the desktop's own.
#include "support/desktop_rows.h"
#include "support/key_codes.h"
#include "support/window_system.h"

namespace {

struct OnADesktop {
    support::Desktop desktop;
    support::DesktopProgram program;
    OnADesktop() = default;
    OnADesktop(const OnADesktop&) = delete;
    OnADesktop& operator=(const OnADesktop&) = delete;
    // The program first, then the desktop, whatever ends the test.
    ~OnADesktop() { support::kill_child(program.child); }
};

} // namespace

namespace support {

WindowSystem desktop_system(const DesktopRow& row)
{
    // The Wayland clients' GLFW builds (and libdecor) are fetched by a
    // fixture; the program as built needs none.
    Stage desktops{"desktops"};
    if (!row.client.x11())
        desktops.needs = {"glfw_wayland"};
    return {row.name,
            desktops,
            "\n",
            0.0,
            row.kind.speed_interval_s,
            true,
            [row](const std::string& scratch) {
                auto s = std::make_shared<OnADesktop>();
                s->desktop = start_desktop(row.kind, scratch, row.screen());
                s->program = s->desktop.start_program(row.client, 640, 480);
                OnADesktop* d = s.get();
                Started started;
                report_the_child(started, &d->program.child);
                started.key = [d](Key key, bool press) {
                    d->desktop.key(key == Key::Space ? EvKeySpace : EvKeyEscape, press);
                };
                // Near the picture's corner, away from the blades.
                started.click = [d] {
                    d->desktop.click(d->program.picture.x + 600, d->program.picture.y + 450);
                };
                started.shoot = [d] { return d->desktop.shoot_picture(d->program, 640, 480); };
                started.request_close = [d] { d->desktop.close(d->program); };
                started.session = std::move(s);
                return started;
            },
            [row] { return row.kind.unavailable(row.screen()); }};
}

} // namespace support
