// The browser build as people see it: the site served from 127.0.0.1 to real
// headless Chromium (WebGL 2 through SwiftShader), driven with real input
// events over the DevTools protocol. The picture and the motion are held to
// the desktop's standard: the same reference picture, the same tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/browser.h"
#include "support/picture.h"
#include "support/process.h"

namespace {

using picture::Shot;
using support::Json;

constexpr double Interval = 1.0;  // seconds a speed is measured over, in four steps
constexpr double SpeedSlack = 12; // degrees per second either way
constexpr double StartTimeout = 30.0;

const char* const StartUpPattern[] = {"Renderer: ", "OpenGL version supported ",
                                      "OpenGL window successfully created"};

std::string site_dir()
{
    const char* chosen = std::getenv("MARVOLA_SITE");
    return chosen != nullptr && *chosen != '\0' ? chosen : MARVOLA_SITE_DIR;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

void expect_start_up_lines(const std::vector<std::string>& lines, const char* where)
{
    ASSERT_GE(lines.size(), 3u) << where;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(starts_with(lines[i], StartUpPattern[i]))
            << where << ", line " << i << ": " << lines[i];
}

// How much of source pixel `index` (one unit wide) lies in [from, to).
double overlap(int index, double from, double to)
{
    return std::max(0.0, std::min<double>(index + 1, to) - std::max<double>(index, from));
}

// Each pixel of the result the average of the source pixels it covers, each
// weighed by how much of it is covered: a dense screen's picture brought to
// the reference picture's 640 x 480.
support::Image scaled_to_reference_size(const support::Image& source)
{
    constexpr int Width = 640, Height = 480;
    support::Image result{Width, Height, std::vector<uint32_t>(size_t{Width} * Height)};
    const double sx = static_cast<double>(source.width) / Width;
    const double sy = static_cast<double>(source.height) / Height;
    for (int row = 0; row < Height; ++row)
        for (int column = 0; column < Width; ++column) {
            double sum[3] = {0, 0, 0};
            double weight = 0;
            const int last_y = std::min(source.height - 1, static_cast<int>((row + 1) * sy));
            const int last_x = std::min(source.width - 1, static_cast<int>((column + 1) * sx));
            for (int y = static_cast<int>(row * sy); y <= last_y; ++y)
                for (int x = static_cast<int>(column * sx); x <= last_x; ++x) {
                    const double w = overlap(x, column * sx, (column + 1) * sx) *
                                     overlap(y, row * sy, (row + 1) * sy);
                    const uint32_t rgb = source.at(x, y);
                    sum[0] += w * ((rgb >> 16) & 0xFF);
                    sum[1] += w * ((rgb >> 8) & 0xFF);
                    sum[2] += w * (rgb & 0xFF);
                    weight += w;
                }
            const auto byte = [&](double channel) {
                return static_cast<uint32_t>(std::lround(channel / weight));
            };
            const uint32_t rgb = byte(sum[0]) << 16 | byte(sum[1]) << 8 | byte(sum[2]);
            result.pixels[static_cast<size_t>(row) * Width + static_cast<size_t>(column)] = rgb;
        }
    return result;
}

struct PageTest : ::testing::Test {
    std::string scratch;
    support::FileServer server;
    support::Browser browser;
    double canvas_x = 0, canvas_y = 0; // the canvas' top left corner, in CSS pixels
    double canvas_width = 640, canvas_height = 480;

    void SetUp() override { scratch = support::make_temp_dir("browser"); }

    void TearDown() override
    {
        // An exception in the page is a fault even where the test's own
        // checks passed.
        if (browser.process.pid > 0 && !HasFailure()) {
            try {
                support::poll_events(browser);
                for (const Json& event : browser.events)
                    if (event["method"] == "Runtime.exceptionThrown")
                        ADD_FAILURE() << "exception in the page: "
                                      << event["params"]["exceptionDetails"].dump();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        if (HasFailure() && browser.process.pid > 0) {
            try {
                const std::string path = scratch + "/page.png";
                std::ofstream(path, std::ios::binary) << support::screenshot_png(browser);
                std::printf("the page as it was: %s\n", path.c_str());
            } catch (const std::exception& e) {
                std::printf("no screenshot of the page: %s\n", e.what());
            }
        }
        support::stop_browser(browser);
        support::kill_child(server.process);
        if (!HasFailure())
            support::remove_tree(scratch);
        else
            std::printf("scratch files kept in %s\n", scratch.c_str());
    }

    // Serves the site, loads its page in a viewport of the given size and
    // waits until the program has printed `lines` lines.
    void open_page(const std::string& site, const std::vector<std::string>& flags = {},
                   int width = 800, int height = 700, size_t lines = 3)
    {
        start(site, flags);
        support::set_viewport(browser, width, height);
        load(lines);
    }

    // The same page on an emulated phone, with touch.
    void open_on_phone(int width, int height, double ratio)
    {
        start(site_dir(), {});
        support::emulate_phone(browser, width, height, ratio);
        load(3);
    }

    void start(const std::string& site, const std::vector<std::string>& flags)
    {
        if (!std::ifstream(site + "/index.html"))
            throw std::runtime_error("no site in " + site +
                                     ": build it with scripts/web.sh --build");
        server = support::start_file_server(site, scratch);
        browser = support::start_browser(scratch, flags);
    }

    void load(size_t lines)
    {
        support::navigate(browser, server.url);
        const double deadline = support::now_seconds() + StartTimeout;
        while (page_lines().size() < lines) {
            if (support::now_seconds() > deadline)
                throw std::runtime_error("the page printed " + std::to_string(page_lines().size()) +
                                         " of " + std::to_string(lines) + " lines in " +
                                         std::to_string(static_cast<int>(StartTimeout)) + " s");
            support::sleep_seconds(0.05);
        }
        const Json rect = support::evaluate(
            browser, "(() => { const r = document.getElementById('canvas')"
                     ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
        canvas_x = rect[0];
        canvas_y = rect[1];
        canvas_width = rect[2];
        canvas_height = rect[3];
    }

    std::vector<std::string> page_lines()
    {
        return support::split_lines(
            support::evaluate(browser, "document.getElementById('output').textContent"));
    }

    // What the page wrote to the console, in order, since it was loaded.
    std::vector<std::string> console_lines()
    {
        std::vector<std::string> lines;
        support::poll_events(browser);
        for (const Json& event : browser.events)
            if (event["method"] == "Runtime.consoleAPICalled")
                lines.push_back(event["params"]["args"][0].value("value", std::string()));
        return lines;
    }

    std::string status()
    {
        return support::evaluate(browser, "document.getElementById('status').textContent");
    }

    // The page's status line once the program has ended, or "" after 10 s.
    std::string status_at_the_end()
    {
        const double deadline = support::now_seconds() + 10.0;
        while (status().empty() && support::now_seconds() < deadline)
            support::sleep_seconds(0.05);
        return status();
    }

    // The canvas at the screen's own density, timed at the middle of the
    // capture.
    Shot shoot_dense()
    {
        const Json clip = {{"x", canvas_x},
                           {"y", canvas_y},
                           {"width", canvas_width},
                           {"height", canvas_height},
                           {"scale", 1}};
        const double before = support::now_seconds();
        const std::string png = support::screenshot_png(browser, clip);
        const double after = support::now_seconds();
        return {(before + after) / 2, support::decode_png(png)};
    }

    // The canvas as 640 x 480 pixels, the reference picture's size: on a
    // dense or a narrow screen, scaled to it.
    Shot shoot()
    {
        Shot shot = shoot_dense();
        if (shot.image.width != 640 || shot.image.height != 480)
            shot.image = scaled_to_reference_size(shot.image);
        return shot;
    }

    // Waits for a frame of the scene: the top row is sky, never the page's
    // white or the cleared canvas.
    Shot first_frame()
    {
        const double deadline = support::now_seconds() + StartTimeout;
        for (;;) {
            Shot shot = shoot();
            const uint32_t top = shot.image.pixels.empty() ? 0 : shot.image.at(320, 0);
            if (top != 0 && top != 0xFFFFFF)
                return shot;
            if (support::now_seconds() > deadline)
                throw std::runtime_error("no frame on the canvas");
            support::sleep_seconds(0.05);
        }
    }

    double speed()
    {
        std::vector<Shot> shots = {shoot()};
        for (int step = 0; step < 4; ++step) {
            support::sleep_seconds(Interval / 4);
            shots.push_back(shoot());
        }
        return picture::angular_speed(shots);
    }

    void expect_still(const char* when)
    {
        const Shot a = shoot();
        support::sleep_seconds(0.4);
        const Shot b = shoot();
        EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(b.image),
                                              picture::fit_blade_angle(a.image)),
                    0.0, 0.3)
            << when;
    }

    void tap(const support::KeyStroke& key)
    {
        support::key_event(browser, key, true);
        support::key_event(browser, key, false);
    }

    void click_canvas()
    {
        const double x = canvas_x + 320, y = canvas_y + 240;
        support::mouse_event(browser, "mouseMoved", x, y, "none");
        support::mouse_event(browser, "mousePressed", x, y);
        support::mouse_event(browser, "mouseReleased", x, y);
    }

    bool canvas_has_focus()
    {
        return support::evaluate(browser, "document.activeElement === "
                                          "document.getElementById('canvas')");
    }
};

TEST_F(PageTest, ShowsTheProgramItsControlsAndItsStartUpLines)
{
    open_page(site_dir());
    EXPECT_EQ(support::evaluate(browser, "document.title"), "Marvola 2022");
    EXPECT_EQ(support::evaluate(browser, "(() => { const c = document.getElementById('canvas');"
                                         " const r = c.getBoundingClientRect();"
                                         " return [c.width, c.height, r.width, r.height]; })()"),
              Json({640, 480, 640, 480}));
    EXPECT_TRUE(canvas_has_focus()) << "the keyboard goes to the canvas on load";

    const std::string controls =
        support::evaluate(browser, "document.getElementById('controls').textContent");
    for (const char* control : {"Space", "left mouse button", "Escape"})
        EXPECT_NE(controls.find(control), std::string::npos) << controls;

    // The same three lines, unchanged, in order, on the page and in the
    // console, and nothing else.
    const std::vector<std::string> lines = page_lines();
    expect_start_up_lines(lines, "on the page");
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(starts_with(lines[1], "OpenGL version supported OpenGL ES 3.0 (WebGL 2.0"))
        << lines[1];
    EXPECT_EQ(console_lines(), lines);
    EXPECT_EQ(status(), "");

    // Every request went to the page's own server.
    support::poll_events(browser);
    size_t requests = 0;
    for (const Json& event : browser.events)
        if (event["method"] == "Network.requestWillBeSent") {
            const std::string url = event["params"]["request"]["url"];
            ++requests;
            EXPECT_TRUE(starts_with(url, server.url) || starts_with(url, "data:")) << url;
        }
    EXPECT_GE(requests, 5u) << "the page, its script, the program's two files, the shaders";
}

TEST_F(PageTest, FirstFrameMatchesTheReferencePictureAwayFromEdges)
{
    open_page(site_dir());
    const Shot shot = first_frame();
    ASSERT_EQ(shot.image.width, 640);
    ASSERT_EQ(shot.image.height, 480);
    const picture::Comparison c =
        picture::compare_with_reference(shot.image, 0.0, picture::EdgeBand);
    EXPECT_GT(c.compared, shot.image.pixels.size() * 9 / 10);
    EXPECT_TRUE(picture::matches(c)) << picture::worst_pixel(c);
    std::printf("first frame: %zu pixels compared, worst channel difference %d\n", c.compared,
                c.worst);
    if (HasFailure()) {
        support::save_ppm(shot.image, scratch + "/first-frame.ppm");
        support::save_ppm(c.diff, scratch + "/difference.ppm");
    }
}

TEST_F(PageTest, BladesStayStillUntilSpaceIsReleasedThenTurnCounterClockwise)
{
    open_page(site_dir());
    first_frame();
    EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(shoot().image), 0.0), 0.0, 0.3);
    // Held down, as a keyboard holds it: a press, then repeats.
    support::key_event(browser, support::SpaceKey, true);
    for (int i = 0; i < 10; ++i) {
        support::sleep_seconds(0.03);
        support::key_event(browser, support::SpaceKey, true, true);
    }
    expect_still("space held down");
    EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(shoot().image), 0.0), 0.0, 0.3);
    support::key_event(browser, support::SpaceKey, false);
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack) << "counter-clockwise at 10 rpm";
}

TEST_F(PageTest, ALeftPressReversesTheBladesAndGivesTheCanvasTheKeyboard)
{
    open_page(site_dir());
    first_frame();
    tap(support::SpaceKey);
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack);
    support::evaluate(browser, "document.activeElement.blur()");
    ASSERT_FALSE(canvas_has_focus());
    click_canvas();
    EXPECT_TRUE(canvas_has_focus()) << "the keyboard goes to the canvas after a click";
    support::sleep_seconds(0.1);
    EXPECT_NEAR(speed(), -60.0, SpeedSlack) << "clockwise after the press";
}

TEST_F(PageTest, SpaceNeverScrollsThePage)
{
    open_page(site_dir(), {}, 700, 360); // shorter than the page: it can scroll
    // Focusing the canvas on load may have brought it into view already.
    const char* const scrolled = "window.scrollY";
    const double before = support::evaluate(browser, scrolled);
    tap(support::SpaceKey);
    support::evaluate(browser, "document.activeElement.blur()");
    tap(support::SpaceKey); // with the focus on the page itself
    support::sleep_seconds(0.3);
    EXPECT_EQ(support::evaluate(browser, scrolled).get<double>(), before);
    tap(support::PageDownKey); // whereas the page does scroll
    support::sleep_seconds(0.5);
    EXPECT_GT(support::evaluate(browser, scrolled).get<double>(), before)
        << "the page should be scrollable, or the check above proves nothing";
}

TEST_F(PageTest, EscapeEndsTheProgramAndTheLastFrameStays)
{
    open_page(site_dir());
    first_frame();
    tap(support::SpaceKey);
    support::sleep_seconds(0.5);
    tap(support::EscapeKey);
    EXPECT_EQ(status_at_the_end(), "The program ended with status 0.");
    const Shot a = shoot();
    support::sleep_seconds(0.5);
    const Shot b = shoot();
    const double angle = picture::fit_blade_angle(a.image);
    EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(b.image), angle), 0.0, 0.3)
        << "the blades stopped";
    EXPECT_GT(std::abs(picture::angle_difference(angle, 0.0)), 5.0) << "they had turned";
    EXPECT_TRUE(
        picture::matches(picture::compare_with_reference(b.image, angle, picture::EdgeBand)))
        << "the last frame is still the scene";
    // The program is over: input changes nothing and raises nothing.
    tap(support::SpaceKey);
    click_canvas();
    support::sleep_seconds(0.3);
    EXPECT_EQ(page_lines().size(), 3u) << "no line after the start-up lines";
    EXPECT_EQ(status(), "The program ended with status 0.");
}

TEST_F(PageTest, AShaderFileMissingFromTheSiteIsReportedAndThePageRunsOn)
{
    const std::string site = scratch + "/site";
    mkdir(site.c_str(), 0755);
    for (const char* name :
         {"index.html", "page.js", "MarvolaSol.js", "MarvolaSol.wasm", "trans.frag"})
        std::ofstream(site + "/" + name, std::ios::binary)
            << support::read_file(site_dir() + "/" + name);
    open_page(site, {}, 800, 700, 4);
    const std::vector<std::string> lines = page_lines();
    expect_start_up_lines(lines, "on the page");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Shader reading failed:(../trans.vert) No such file or directory");
    EXPECT_EQ(console_lines(), lines);
    support::sleep_seconds(0.5);
    EXPECT_EQ(status(), "") << "still running";
    tap(support::EscapeKey);
    EXPECT_EQ(status_at_the_end(), "The program ended with status 0.");
}

TEST_F(PageTest, WithoutWebGL2NoWindowOpensAndThePageSaysSo)
{
    open_page(site_dir(), {"--disable-webgl2"}, 800, 700, 1);
    EXPECT_EQ(status_at_the_end(), "The program ended with status 1.");
    EXPECT_EQ(page_lines(), std::vector<std::string>{"ERROR: could not open window with GLFW3"});
    EXPECT_EQ(console_lines(), page_lines());
}

} // namespace

namespace {

constexpr support::KeyStroke TabKey{"Tab", "Tab", 9};
constexpr support::KeyStroke EnterKey{"Enter", "Enter", 13};

// Where things are on the page, in CSS pixels, and what sizes they have.
struct Layout {
    double width = 0, height = 0; // the layout viewport
    double scroll_width = 0;
    std::vector<double> canvas, control; // left, top, right, bottom
    double smallest_font = 0;
    std::vector<int> buffer; // the drawing buffer, in device pixels
};

struct PhoneTest : PageTest {
    Layout layout()
    {
        const Json l = support::evaluate(browser, R"((() => {
            const box = id => { const b = document.getElementById(id).getBoundingClientRect();
                                return [b.left, b.top, b.right, b.bottom]; };
            const fonts = [...document.querySelectorAll('p, pre, button')]
                .map(e => parseFloat(getComputedStyle(e).fontSize));
            const canvas = document.getElementById('canvas');
            return { width: innerWidth, height: innerHeight,
                     scroll: document.documentElement.scrollWidth,
                     canvas: box('canvas'), control: box('startstop'), font: Math.min(...fonts),
                     buffer: [canvas.width, canvas.height] };
        })())");
        return {l["width"],
                l["height"],
                l["scroll"],
                l["canvas"].get<std::vector<double>>(),
                l["control"].get<std::vector<double>>(),
                l["font"],
                l["buffer"].get<std::vector<int>>()};
    }

    // The buffer follows the canvas' size from the next frame on.
    Layout layout_once_fitted(double ratio)
    {
        const double deadline = support::now_seconds() + 5.0;
        for (;;) {
            Layout l = layout();
            const int width = static_cast<int>(std::lround((l.canvas[2] - l.canvas[0]) * ratio));
            if ((l.buffer[0] == width) || support::now_seconds() > deadline)
                return l;
            support::sleep_seconds(0.05);
        }
    }

    void tap_element(const char* id)
    {
        const Json centre = support::evaluate(
            browser, std::string("(() => { const b = document.getElementById('") + id +
                         "').getBoundingClientRect(); return [(b.left + b.right) / 2, "
                         "(b.top + b.bottom) / 2]; })()");
        support::tap(browser, centre[0], centre[1]);
    }

    // Once the service worker runs the page and has the whole site cached:
    // the names of the site's caches.
    Json offline_copy()
    {
        const double deadline = support::now_seconds() + 20.0;
        while (!support::evaluate(browser, "navigator.serviceWorker.controller !== null")) {
            if (support::now_seconds() > deadline)
                throw std::runtime_error(
                    "no service worker took the page over: " +
                    support::evaluate(browser,
                                      "navigator.serviceWorker.getRegistration().then(r => "
                                      "r ? JSON.stringify([!!r.installing, !!r.waiting, "
                                      "r.active && r.active.state]) : 'none')")
                        .dump());
            support::sleep_seconds(0.05);
        }
        return support::evaluate(browser,
                                 "navigator.serviceWorker.ready.then(() => caches.keys())");
    }

    // The server gone and the browser's HTTP cache off: only the service
    // worker can answer the reload.
    void reload_without_server()
    {
        support::kill_child(server.process);
        support::call(browser, "Network.setCacheDisabled", {{"cacheDisabled", true}});
        reload();
    }

    // The page loaded again, as a user comes back to it, and started.
    void reload()
    {
        support::call(browser, "Page.navigate", {{"url", server.url}});
        if (support::take_event(browser, "Page.loadEventFired", 30.0).is_null())
            throw std::runtime_error("the reload did not finish");
        const double deadline = support::now_seconds() + StartTimeout;
        while (page_lines().size() < 3) {
            if (support::now_seconds() > deadline)
                throw std::runtime_error("the reloaded page printed no start-up lines");
            support::sleep_seconds(0.05);
        }
    }

    bool lost_message_shown()
    {
        return support::evaluate(browser, "!document.getElementById('lost').hidden");
    }
};

struct Phone {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    int width, height;
};

struct PhoneLayoutTest : PhoneTest, ::testing::WithParamInterface<Phone> {};

// A phone of 390 x 844 CSS pixels at three device pixels each, either way up.
TEST_P(PhoneLayoutTest, FitsTheScreenSharplyAndDrawsTheSamePicture)
{
    const Phone phone = GetParam();
    open_on_phone(phone.width, phone.height, 3);
    const Layout l = layout_once_fitted(3);
    EXPECT_EQ(l.width, phone.width) << "laid out at the device's width, not a desktop's";
    EXPECT_LE(l.scroll_width, l.width) << "no sideways scroll";
    EXPECT_GE(l.smallest_font, 12.0) << "text readable without zooming";
    const double css_width = l.canvas[2] - l.canvas[0];
    const double css_height = l.canvas[3] - l.canvas[1];
    EXPECT_NEAR(css_width / css_height, 4.0 / 3.0, 0.01);
    EXPECT_LE(l.canvas[2], l.width);
    if (phone.height > phone.width) {
        EXPECT_GE(css_width, l.width - 40) << "the picture takes the screen's width";
    } else {
        EXPECT_LE(l.canvas[3], l.height) << "the whole picture on screen";
        EXPECT_LE(l.control[3], l.height) << "and the start/stop control beside it";
        EXPECT_LE(l.control[2], l.width);
    }
    EXPECT_EQ(l.buffer[0], static_cast<int>(std::lround(css_width * 3)));
    EXPECT_EQ(l.buffer[1], static_cast<int>(std::lround(css_height * 3)));

    const Shot dense = first_frame();
    const picture::Comparison c =
        picture::compare_with_reference(dense.image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "scaled down to 640 x 480, " << picture::worst_pixel(c);
}

INSTANTIATE_TEST_SUITE_P(Orientations, PhoneLayoutTest,
                         ::testing::Values(Phone{"portrait", 390, 844},
                                           Phone{"landscape", 844, 390}),
                         [](const ::testing::TestParamInfo<Phone>& info) {
                             return info.param.name;
                         });

// At a ratio of 1 the buffer is the desktop's 640 x 480; zoomed or moved to a
// denser screen, it follows.
TEST_F(PhoneTest, TheBufferFollowsAChangeOfRatio)
{
    open_page(site_dir());
    first_frame();
    EXPECT_EQ(layout_once_fitted(1).buffer, (std::vector<int>{640, 480}));
    support::set_viewport(browser, 800, 700, 2);
    EXPECT_EQ(layout_once_fitted(2).buffer, (std::vector<int>{1280, 960}));
    const picture::Comparison c =
        picture::compare_with_reference(shoot().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c))
        << "the whole picture, not a corner of it: " << picture::worst_pixel(c);
}

// A tap makes the browser send the touch and then the mouse events it makes
// up for it: still one press, one reversal.
TEST_F(PhoneTest, ATapOnThePictureReversesTheBladesOnce)
{
    open_on_phone(390, 844, 3);
    first_frame();
    tap_element("startstop");
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack) << "the control started them";
    tap_element("canvas");
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), -60.0, SpeedSlack) << "one tap, one reversal";
    tap_element("startstop");
    support::sleep_seconds(0.2);
    expect_still("the control stopped them");
}

// The control from the keyboard: reached with Tab, shown with a focus ring,
// worked with Enter; and Space on it is the program's own Space, once.
TEST_F(PhoneTest, TheControlWorksFromTheKeyboardWithAVisibleFocusRing)
{
    open_page(site_dir());
    first_frame();
    const char* const ring = "(() => { const e = document.activeElement;"
                             " const s = getComputedStyle(e); return [e.id,"
                             " e.matches(':focus-visible'), s.outlineStyle,"
                             " parseFloat(s.outlineWidth)]; })()";
    support::key_event(browser, TabKey, true);
    support::key_event(browser, TabKey, false);
    const Json control = support::evaluate(browser, ring);
    EXPECT_EQ(control[0], "startstop");
    EXPECT_EQ(control[1], true);
    EXPECT_NE(control[2], "none");
    EXPECT_GE(control[3].get<double>(), 2.0);
    tap(EnterKey);
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack) << "Enter on the control started them";
    tap(support::SpaceKey);
    support::sleep_seconds(0.2);
    expect_still("Space on the control stopped them, once");

    constexpr int Shift = 8;
    support::key_event(browser, TabKey, true, false, Shift); // back to the canvas
    support::key_event(browser, TabKey, false, false, Shift);
    const Json canvas = support::evaluate(browser, ring);
    EXPECT_EQ(canvas[0], "canvas");
    EXPECT_EQ(canvas[1], true);
    EXPECT_NE(canvas[2], "none") << "the canvas shows its focus too";
}

// The browser takes the WebGL context back, then restores it: the page says
// so meanwhile, and the program draws the scene again, blades still turning.
TEST_F(PhoneTest, ALostContextIsReportedAndThePictureComesBackWhenRestored)
{
    open_page(site_dir());
    first_frame();
    tap(support::SpaceKey);
    support::evaluate(browser, "window.lose = document.getElementById('canvas')"
                               ".getContext('webgl2').getExtension('WEBGL_lose_context'); 0");
    support::evaluate(browser, "lose.loseContext(); 0");
    const double deadline = support::now_seconds() + 5.0;
    while (!lost_message_shown() && support::now_seconds() < deadline)
        support::sleep_seconds(0.05);
    EXPECT_TRUE(lost_message_shown()) << "the page says the picture was lost";
    const std::string reload =
        support::evaluate(browser, "document.getElementById('reload').textContent");
    EXPECT_EQ(reload, "Reload");

    support::evaluate(browser, "lose.restoreContext(); 0");
    while (lost_message_shown() && support::now_seconds() < deadline + 5.0)
        support::sleep_seconds(0.05);
    EXPECT_FALSE(lost_message_shown());
    support::sleep_seconds(0.3);
    const Shot shot = shoot();
    const double angle = picture::fit_blade_angle(shot.image);
    const picture::Comparison c =
        picture::compare_with_reference(shot.image, angle, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "the scene again, " << picture::worst_pixel(c);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack) << "the blades turn on as they did";
}

// Opened from the file system, the browser refuses the program's files; the
// page says, in one line, to serve it and how.
TEST_F(PhoneTest, OpenedAsAFileThePageSaysHowToServeIt)
{
    browser = support::start_browser(scratch);
    support::set_viewport(browser, 800, 700);
    support::navigate(browser, "file://" + site_dir() + "/index.html");
    support::sleep_seconds(0.5);
    const std::string said = status();
    EXPECT_NE(said.find("must be served"), std::string::npos) << said;
    EXPECT_NE(said.find("scripts/web.sh"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    support::poll_events(browser);
    browser.events.clear(); // the refused fetch is the browser's, not a fault of the page
}

// Installable as an app, and once loaded it starts and runs with its server
// gone.
TEST_F(PhoneTest, IsInstallableAndRunsWithoutTheServerOnceLoaded)
{
    open_on_phone(390, 844, 3);
    const Json caches = offline_copy();
    ASSERT_EQ(caches.size(), 1u) << caches.dump();
    const Json installability = support::call(browser, "Page.getInstallabilityErrors");
    EXPECT_EQ(installability["installabilityErrors"], Json::array()) << installability.dump();
    const Json manifest = support::call(browser, "Page.getAppManifest");
    const Json parsed = Json::parse(manifest["data"].get<std::string>());
    EXPECT_EQ(parsed["name"], "Marvola 2022");
    EXPECT_EQ(parsed["display"], "standalone");

    reload_without_server();
    expect_start_up_lines(page_lines(), "offline");
    const picture::Comparison c =
        picture::compare_with_reference(first_frame().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c))
        << "the program runs from the cache: " << picture::worst_pixel(c);
    tap_element("startstop");
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), 60.0, SpeedSlack);
}

// A copy of the site's files, without its service worker, in a folder of
// the test's own.
std::string copy_of_the_site(const std::string& scratch)
{
    std::string site = scratch + "/site";
    mkdir(site.c_str(), 0755);
    for (const char* name :
         {"index.html", "page.js", "MarvolaSol.js", "MarvolaSol.wasm", "trans.vert", "trans.frag",
          "manifest.webmanifest", "icon-192.png", "icon-512.png"})
        std::ofstream(site + "/" + name, std::ios::binary)
            << support::read_file(site_dir() + "/" + name);
    return site;
}

// A second build of the site in place: a page that says so, a program
// script that says so, and the service worker the build makes for them.
void make_a_second_build(const std::string& site, const std::string& scratch)
{
    std::string page = support::read_file(site + "/index.html");
    page.insert(page.find("</body>"), "<p id=\"second\">the second build</p>\n");
    std::ofstream(site + "/index.html", std::ios::binary | std::ios::trunc) << page;
    std::ofstream(site + "/MarvolaSol.js", std::ios::binary | std::ios::app)
        << "\nwindow.programBuild = 'second';\n";
    const std::string web = MARVOLA_WEB_DIR;
    const support::ToolRun remake = support::run_tool(
        {MARVOLA_CMAKE, "-DSITE=" + site, "-DTEMPLATE=" + web + "/service_worker.js.in", "-P",
         web + "/service_worker.cmake"},
        scratch);
    ASSERT_EQ(remake.status, 0) << remake.err;
}

// Which build the page and the program script that run came from.
constexpr const char* WhichBuilds =
    "[document.getElementById('second') !== null, window.programBuild === 'second']";

// A new build is served on the next load that reaches the server, and from
// then on also without it; a cache of another build is deleted when this
// build's service worker takes over. The site is never stale for good.
TEST_F(PhoneTest, ASecondBuildReplacesTheCachedSiteOnTheNextLoad)
{
    const std::string site = copy_of_the_site(scratch);
    // First served without its service worker, while a cache of an older
    // build is there.
    start(site, {});
    support::set_viewport(browser, 800, 700);
    load(3);
    support::evaluate(browser, "caches.open('marvola-0123456789abcdef').then(() => 0)");
    std::ofstream(site + "/sw.js", std::ios::binary) << support::read_file(site_dir() + "/sw.js");
    reload();
    const Json first = offline_copy();
    EXPECT_EQ(first.size(), 1u) << "the older build's cache is gone: " << first.dump();
    EXPECT_NE(first[0], "marvola-0123456789abcdef");

    const std::string first_worker = support::read_file(site + "/sw.js");
    make_a_second_build(site, scratch);
    EXPECT_NE(support::read_file(site + "/sw.js"), first_worker)
        << "the new build's service worker is another";

    reload();
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"))
        << "the next load is the new build";
    // Its worker installs its copy whole and takes over from the first. The
    // program is ended first: drawing flat out on the software renderer, on
    // a busy machine it kept Chromium from starting the new worker (in the
    // page's own process) for up to a minute; ended, 3 to 4 s.
    tap(support::EscapeKey);
    const double deadline = support::now_seconds() + 30.0;
    Json names = support::evaluate(browser, "caches.keys()");
    while ((names.size() != 1 || names[0] == first[0]) && support::now_seconds() < deadline) {
        support::sleep_seconds(0.1);
        names = support::evaluate(browser, "caches.keys()");
    }
    const std::string workers =
        support::evaluate(browser, "navigator.serviceWorker.getRegistration().then(r => "
                                   "JSON.stringify([r.installing && r.installing.state, "
                                   "r.waiting && r.waiting.state, r.active && r.active.state]))");
    EXPECT_EQ(names.size(), 1u) << names.dump() << ", workers " << workers;
    EXPECT_NE(names[0], first[0]) << "the first build's copy is replaced; workers " << workers;
    reload_without_server();
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"))
        << "and so is what runs without the server";
}

// The second build is deployed, and the one load that would bring it
// fails half-way: the server drops the program script. Offline afterwards
// the page still runs, from one build's files: the cache holds the first
// build whole, and the second's failed install left no cache behind.
TEST_F(PhoneTest, ALoadThatFailsHalfWayLeavesOneWholeBuildOffline)
{
    const std::string site = copy_of_the_site(scratch);
    std::ofstream(site + "/sw.js", std::ios::binary) << support::read_file(site_dir() + "/sw.js");
    start(site, {});
    support::set_viewport(browser, 800, 700);
    load(3);
    const Json first = offline_copy();
    ASSERT_EQ(first.size(), 1u) << first.dump();

    make_a_second_build(site, scratch);
    std::ofstream(server.refused) << "MarvolaSol.js\n";
    support::call(browser, "Page.navigate", {{"url", server.url}});
    support::take_event(browser, "Page.loadEventFired", 30.0);
    // The second build's worker tries to install, and cannot fetch the
    // program script either.
    support::sleep_seconds(1.0);
    const double deadline = support::now_seconds() + 20.0;
    while (support::evaluate(browser, "navigator.serviceWorker.getRegistration()"
                                      ".then(r => !!(r && r.installing))") &&
           support::now_seconds() < deadline)
        support::sleep_seconds(0.1);
    std::remove(server.refused.c_str());
    support::poll_events(browser);
    browser.events.clear(); // the dropped script is the test's doing

    reload_without_server();
    expect_start_up_lines(page_lines(), "offline");
    const Json builds = support::evaluate(browser, WhichBuilds);
    EXPECT_EQ(builds[0], builds[1])
        << "the page and the program script of one build: " << builds.dump();
    const picture::Comparison c =
        picture::compare_with_reference(first_frame().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << picture::worst_pixel(c);
    const Json caches = support::evaluate(browser, "caches.keys()");
    EXPECT_EQ(caches, first) << "one cache, the first build's";
}

// Another site served from the same address later: its pages and files go
// to it and are never kept, and offline the address serves this site's
// page, not the other's.
TEST_F(PhoneTest, TheWorkerKeepsAndServesOnlyTheSitesOwnFiles)
{
    open_page(site_dir());
    const Json names = offline_copy();
    ASSERT_EQ(names.size(), 1u) << names.dump();
    const int port = std::stoi(server.url.substr(server.url.rfind(':') + 1));

    const std::string other = scratch + "/other";
    mkdir(other.c_str(), 0755);
    std::ofstream(other + "/index.html")
        << "<!doctype html><title>Other</title><p>another project</p>\n";
    std::ofstream(other + "/notes.txt") << "another project's notes\n";
    support::kill_child(server.process);
    server = support::start_file_server(other, scratch, port);
    const char* const body = "document.body ? document.body.innerText : ''";
    support::navigate(browser, server.url);
    EXPECT_NE(support::evaluate(browser, body).get<std::string>().find("another project"),
              std::string::npos)
        << "the server's own page, while it answers";
    support::navigate(browser, server.url + "notes.txt");
    EXPECT_NE(support::evaluate(browser, body).get<std::string>().find("notes"), std::string::npos);

    const Json kept = support::evaluate(
        browser, "caches.open(" + names[0].dump() +
                     ").then(c => c.keys()).then(k => k.map(r => new URL(r.url).pathname).sort())");
    EXPECT_EQ(kept, Json::parse(R"(["/", "/MarvolaSol.js", "/MarvolaSol.wasm", "/icon-192.png",
        "/icon-512.png", "/index.html", "/manifest.webmanifest", "/page.js", "/trans.frag",
        "/trans.vert"])"))
        << "only the site's own files are kept";

    support::kill_child(server.process);
    support::call(browser, "Network.setCacheDisabled", {{"cacheDisabled", true}});
    reload();
    expect_start_up_lines(page_lines(), "offline, this site's page");
    EXPECT_EQ(support::evaluate(browser, body).get<std::string>().find("another project"),
              std::string::npos);
    EXPECT_EQ(support::evaluate(browser, "fetch('notes.txt').then(r => r.status, () => 'failed')"),
              "failed")
        << "the other site's file is not served offline";
    support::poll_events(browser);
    browser.events.clear(); // the refused notes.txt is the browser's, not a fault of the page
}

} // namespace
