// The page as the program's window: its lines, controls and status, what
// the program does there at its end and when a file or WebGL 2 is missing,
// the control beside the canvas from the keyboard, a lost GL context, and
// the page opened as a file. Its first frame and its controls' speeds are
// checked with every other window system's (tests/systems).
#include "browser/page_fixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace page_tests;

constexpr support::KeyStroke TabKey{"Tab", "Tab", 9};
constexpr support::KeyStroke EnterKey{"Enter", "Enter", 13};

TEST_F(PageTest, ShowsTheProgramItsControlsAndItsStartUpLines)
{
    open_page(support::site_dir());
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

TEST_F(PageTest, BladesStayStillUntilSpaceIsReleasedThenTurnCounterClockwise)
{
    open_page(support::site_dir());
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
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "counter-clockwise at 10 rpm";
}

TEST_F(PageTest, ALeftPressReversesTheBladesAndGivesTheCanvasTheKeyboard)
{
    open_page(support::site_dir());
    first_frame();
    tap(support::SpaceKey);
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack);
    support::evaluate(browser, "document.activeElement.blur()");
    ASSERT_FALSE(canvas_has_focus());
    click_canvas();
    EXPECT_TRUE(canvas_has_focus()) << "the keyboard goes to the canvas after a click";
    EXPECT_NEAR(speed(Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack)
        << "clockwise after the press";
}

TEST_F(PageTest, SpaceNeverScrollsThePage)
{
    open_page(support::site_dir(), {}, 700, 360); // shorter than the page: it can scroll
    // Once the page has loaded: it focuses the canvas then, which may bring
    // the canvas into view (a scroll of its own, after the keys below if it
    // came later, as it can on a busy machine).
    ASSERT_TRUE(support::wait_until(
        [&] {
            return support::evaluate(browser, "document.readyState === 'complete'").get<bool>();
        },
        30.0));
    const char* const scrolled = "window.scrollY";
    const double before = support::evaluate(browser, scrolled);
    tap(support::SpaceKey);
    support::evaluate(browser, "document.activeElement.blur()");
    tap(support::SpaceKey); // with the focus on the page itself
    support::sleep_seconds(0.3);
    EXPECT_EQ(support::evaluate(browser, scrolled).get<double>(), before);
    tap(support::PageDownKey); // whereas the page does scroll (a busy browser takes its time)
    EXPECT_TRUE(support::wait_until(
        [&] { return support::evaluate(browser, scrolled).get<double>() > before; }, 5.0))
        << "the page should be scrollable, or the check above proves nothing";
}

// The page's policy: its own scripts and WebAssembly run (the first frame),
// an inline script does not.
TEST_F(PageTest, AnInlineScriptDoesNotRunUnderThePagesPolicy)
{
    open_page(support::site_dir());
    first_frame();
    EXPECT_EQ(support::evaluate(browser, support::InlineScriptRan), false);
}

TEST_F(PageTest, EscapeEndsTheProgramAndTheLastFrameStays)
{
    open_page(support::site_dir());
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
            << support::read_file(support::site_dir() + "/" + name);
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

// The program's start is no single long task: the context, the meshes, the
// shaders and the first frame each come in a task of their own, with the
// page's own tasks between them.
TEST_F(PageTest, TheStartComesInStepsWithThePagesTasksBetweenThem)
{
    open_page(support::site_with_a_start_probe(scratch + "/site"));
    EXPECT_EQ(support::start_steps_noted(
                  [&](const std::string& e) { return support::evaluate(browser, e); }),
              support::StartStepsInTasksOfTheirOwn);
}

TEST_F(PageTest, WithoutWebGL2NoWindowOpensAndThePageSaysSo)
{
    open_page(support::site_dir(), {"--disable-webgl2"}, 800, 700, 1);
    EXPECT_EQ(status_at_the_end(), "The program ended with status 1.");
    EXPECT_EQ(page_lines(), std::vector<std::string>{"ERROR: could not open window with GLFW3"});
    EXPECT_EQ(console_lines(), page_lines());
}

// The control from the keyboard: reached with Tab, shown with a focus ring,
// worked with Enter; and Space on it is the program's own Space, once.
TEST_F(PageTest, TheControlWorksFromTheKeyboardWithAVisibleFocusRing)
{
    open_page(support::site_dir());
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
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "Enter on the control started them";
    tap(support::SpaceKey);
    await(Motion::Still);
    expect_still("Space on the control stopped them, once");

    constexpr int Shift = 8;
    support::key_event(browser, TabKey, true, false, Shift); // back to the canvas
    support::key_event(browser, TabKey, false, false, Shift);
    const Json canvas = support::evaluate(browser, ring);
    EXPECT_EQ(canvas[0], "canvas");
    EXPECT_EQ(canvas[1], true);
    EXPECT_NE(canvas[2], "none") << "the canvas shows its focus too";
}

struct LostContextTest : PageTest {
    bool lost_message_shown()
    {
        return support::evaluate(browser, "!document.getElementById('lost').hidden");
    }
};

// The browser takes the WebGL context back, then restores it: the page says
// so meanwhile, and the program draws the scene again, blades still turning.
TEST_F(LostContextTest, ALostContextIsReportedAndThePictureComesBackWhenRestored)
{
    open_page(support::site_dir());
    first_frame();
    tap(support::SpaceKey);
    support::evaluate(browser, "window.lose = document.getElementById('canvas')"
                               ".getContext('webgl2').getExtension('WEBGL_lose_context'); 0");
    support::evaluate(browser, "lose.loseContext(); 0");
    EXPECT_TRUE(support::wait_until([&] { return lost_message_shown(); }, 5.0))
        << "the page says the picture was lost";
    const std::string reload =
        support::evaluate(browser, "document.getElementById('reload').textContent");
    EXPECT_EQ(reload, "Reload");

    support::evaluate(browser, "lose.restoreContext(); 0");
    EXPECT_TRUE(support::wait_until([&] { return !lost_message_shown(); }, 5.0))
        << "the message goes once the context is back";
    await(Motion::CounterClockwise); // drawn in the new context
    const Shot shot = shoot();
    const double angle = picture::fit_blade_angle(shot.image);
    const picture::Comparison c =
        picture::compare_with_reference(shot.image, angle, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "the scene again, " << picture::worst_pixel(c);
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "the blades turn on as they did";
}

// Opened from the file system, the browser refuses the program's files; the
// page says, in one line, to serve it and how.
TEST_F(PageTest, OpenedAsAFileThePageSaysHowToServeIt)
{
    browser = support::start_browser(scratch);
    support::set_viewport(browser, 800, 700);
    support::navigate(browser, "file://" + support::site_dir() + "/index.html");
    support::sleep_seconds(0.5);
    const std::string said = status();
    EXPECT_NE(said.find("must be served"), std::string::npos) << said;
    EXPECT_NE(said.find("scripts/web.sh"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    support::poll_events(browser);
    browser.events.clear(); // the refused fetch is the browser's, not a fault of the page
}

} // namespace
