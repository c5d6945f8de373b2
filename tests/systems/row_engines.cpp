// The page in WebKit and in Gecko (support/engine.h): the site served to
// MiniBrowser through WebKitWebDriver, or to Firefox ESR through its
// WebDriver BiDi, the page's canvas as the window, real input through the
// drivers' actions.
#include "support/engine.h"
#include "support/page.h"
#include "support/program.h"
#include "support/window_system.h"

namespace {

struct EngineSession {
    support::EnginePage page;
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
    EngineSession(support::Engine engine, const std::string& scratch)
        : page(support::open_in_engine(engine, scratch, support::site_dir()))
    {
    }
    ~EngineSession() { support::close_engine_page(page); }
};

} // namespace

namespace support {

WindowSystem engine_system(Engine engine)
{
    // Another renderer's anti-aliasing along the outlines, as Chromium's.
    return {engine_name(engine),
            {engine_name(engine), {"site"}},
            "\n",
            picture::EdgeBand,
            1.0,
            false,
            [engine](const std::string& scratch) {
                auto s = std::make_shared<EngineSession>(engine, scratch);
                engine_first_frame(s->page);
                EnginePage* p = &s->page;
                Started started;
                // The page shows standard output and standard error as its
                // lines, in order.
                started.out = [p] { return joined_lines(engine_lines(*p)); };
                started.err = [] { return std::string(); };
                started.exit_status = [p](double timeout_s) {
                    return engine_exit_status(*p, timeout_s);
                };
                started.key = [p](Key key, bool press) {
                    engine_key(*p, key == Key::Space ? PageKey::Space : PageKey::Escape, press);
                };
                started.click = [p] { engine_click(*p, p->canvas_x + 320, p->canvas_y + 240); };
                started.shoot = [p] { return engine_shoot_canvas(*p); };
                started.session = std::move(s);
                return started;
            },
            [engine] { return engine_missing(engine); }};
}

} // namespace support
