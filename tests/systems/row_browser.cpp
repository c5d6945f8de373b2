// The browser: the site served to headless Chromium, the page's canvas as
// the window, real input through the DevTools protocol.
#include "support/page.h"
#include "support/program.h"
#include "support/window_system.h"

namespace {

struct PageSession {
    support::Page page;
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;
    explicit PageSession(const std::string& scratch) : page{scratch, {}, {}} {}
    ~PageSession() { support::close_page(page); }
};

} // namespace

namespace support {

WindowSystem browser_system()
{
    // Another renderer's anti-aliasing along the outlines.
    return {"browser",
            {"browser", {"site"}},
            "\n",
            picture::EdgeBand,
            1.0,
            false,
            [](const std::string& scratch) {
                auto s = std::make_shared<PageSession>(scratch);
                open_page(s->page, site_dir());
                first_canvas_frame(s->page);
                Page* p = &s->page;
                Started started;
                // The page shows standard output and standard error as its
                // lines, in order.
                started.out = [p] { return joined_lines(page_lines(*p)); };
                started.err = [] { return std::string(); };
                started.exit_status = [p](double timeout_s) {
                    return page_exit_status(*p, timeout_s);
                };
                started.key = [p](Key key, bool press) {
                    key_event(p->browser, key == Key::Space ? SpaceKey : EscapeKey, press);
                };
                started.click = [p] { click_canvas(*p); };
                started.shoot = [p] { return shoot_canvas_dense(*p); };
                // A page has no close control of its own: closing its tab
                // ends the page, not the program in it.
                started.session = std::move(s);
                return started;
            },
            {}};
}

} // namespace support
