// The page's own behaviours in the other engines, WebKit (Safari's, every
// iPhone's and iPad's) and Gecko (Firefox's), where each can show them: its
// Content-Security-Policy, the status line at the end, a lost and restored
// WebGL context, the offline copy, no frame while the picture is still, on
// a phone (where the engine's driver emulates one: Gecko's) the fit and the
// density, and a tap. (The lines, the
// first frame, the controls and Escape are the table's, in tests/systems.)
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine.h"
#include "support/page.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"

namespace {

using support::Engine;
using support::Json;
using support::PageKey;

struct EngineTest : ::testing::TestWithParam<Engine> {
    support::ScratchDir scratch{"engine"};
    support::EnginePage page{GetParam(), scratch.path, {}, {}};

    void SetUp() override
    {
        if (const std::string missing = support::engine_missing(GetParam()); !missing.empty())
            GTEST_SKIP() << support::engine_name(GetParam()) << " cannot run here: " << missing;
    }
    void TearDown() override { support::close_engine_page(page); }

    void open(int width = 800, int height = 700, const std::string& site = support::site_dir())
    {
        page = support::open_in_engine(GetParam(), scratch.path, site, width, height);
    }
    // (Many an expression is evaluated for what it does, its value unread.)
    // NOLINTNEXTLINE(modernize-use-nodiscard)
    Json evaluate(const std::string& expression) const { return page.driver.evaluate(expression); }
    void tap_key(PageKey key)
    {
        support::engine_key(page, key, true);
        support::engine_key(page, key, false);
    }
    void tap_element(const std::string& id)
    {
        const std::vector<double> centre = support::engine_element_centre(page, id);
        support::engine_tap(page, centre[0], centre[1]);
    }
    // Over a second, once the pictures show the blades in that motion.
    double speed(picture::Motion motion)
    {
        return picture::speed_once_it_shows([&] { return support::engine_shoot_canvas(page); },
                                            motion, 1.0);
    }
    static void expect_the_scene(const picture::Shot& shot, const char* where)
    {
        const double angle = picture::fit_blade_angle(shot.image);
        const picture::Comparison c =
            picture::compare_with_reference(shot.image, angle, picture::EdgeBand);
        EXPECT_TRUE(picture::matches(c)) << where << ": " << picture::worst_pixel(c);
    }
};

} // namespace

namespace support {

// Each engine's cases carry its label (tests/cases.cmake).
void PrintTo(Engine engine, std::ostream* out)
{
    *out << engine_name(engine) << " {label " << engine_name(engine) << "}";
}

} // namespace support

namespace {

std::string engine_case(const ::testing::TestParamInfo<Engine>& info)
{
    return support::engine_name(info.param);
}

// Escape ends the program: the page says so in its status line, and the last
// frame stays on the canvas.
TEST_P(EngineTest, TheStatusLineSaysTheProgramEndedAndItsLastFrameStays)
{
    open();
    support::engine_first_frame(page);
    EXPECT_EQ(support::engine_status(page), "") << "nothing said while it runs";
    tap_key(PageKey::Escape);
    EXPECT_EQ(support::engine_exit_status(page, 20.0), 0);
    EXPECT_EQ(support::engine_status(page), "The program ended with status 0.");
    const picture::Comparison c = picture::compare_with_reference(
        support::engine_shoot_canvas(page).image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "the last frame: " << picture::worst_pixel(c);
}

// The page's policy holds in either engine: its own scripts and WebAssembly
// run (the first frame), an inline script does not.
TEST_P(EngineTest, AnInlineScriptDoesNotRunUnderThePagesPolicy)
{
    open();
    support::engine_first_frame(page);
    EXPECT_EQ(evaluate(support::InlineScriptRan), false);
}

// The program's start is no single long task: the context, the meshes, the
// shaders and the first frame each come in a task of their own, with the
// page's own tasks between them.
TEST_P(EngineTest, TheStartComesInStepsWithThePagesTasksBetweenThem)
{
    open(800, 700, support::site_with_a_start_probe(scratch.path + "/site"));
    EXPECT_EQ(support::start_steps_noted([&](const std::string& e) { return evaluate(e); }),
              support::StartStepsInTasksOfTheirOwn);
}

// The browser takes the WebGL context back, then restores it: the page says
// so meanwhile, and the program draws the scene again, blades turning on.
TEST_P(EngineTest, ALostContextIsSaidAndTheRestoredOneDrawsTheSceneAgain)
{
    open();
    support::engine_first_frame(page);
    tap_key(PageKey::Space);
    evaluate("(window.lose = document.getElementById('canvas').getContext('webgl2')"
             ".getExtension('WEBGL_lose_context')) ? 0 : 0");
    ASSERT_EQ(evaluate("window.lose !== null"), true) << "the engine has WEBGL_lose_context";
    evaluate("(lose.loseContext(), 0)");
    const auto lost_said = [&] { return evaluate("!document.getElementById('lost').hidden"); };
    EXPECT_TRUE(support::wait_until([&] { return lost_said() == true; }, 5.0))
        << "the page says the picture was lost";
    evaluate("(lose.restoreContext(), 0)");
    EXPECT_TRUE(support::wait_until([&] { return lost_said() == false; }, 5.0))
        << "the message goes once the context is back";
    expect_the_scene(support::engine_first_frame(page), "the scene again");
    EXPECT_NEAR(speed(picture::Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "the blades turn on";
}

// Installed by one online load, the site then runs with its server gone:
// from the service worker's copy.
TEST_P(EngineTest, OnceLoadedItRunsWithoutTheServer)
{
    open();
    const bool controlled = support::wait_until(
        [&] { return evaluate("navigator.serviceWorker.controller !== null") == true; }, 30.0);
    ASSERT_TRUE(controlled) << "a service worker took the page over";
    Json copies;
    support::wait_until(
        [&] {
            copies = evaluate("caches.keys().then(k => k.filter(n => n.startsWith('marvola ')))");
            return copies.size() == 1;
        },
        30.0, 0.1);
    ASSERT_EQ(copies.size(), 1u) << "one copy of the site: " << copies.dump();
    support::kill_child(page.server.process);
    support::load_in_engine(page);
    EXPECT_TRUE(support::are_the_start_up_lines(support::joined_lines(support::engine_lines(page))))
        << "offline";
    expect_the_scene(support::engine_first_frame(page), "offline");
}

// The engines whose driver makes them a phone (Gecko emulates one whole;
// WebKit's driver cannot: support::engine_cannot_be_a_phone).
using EngineAsAPhoneTest = EngineTest;

// On a phone of 390 x 844 CSS pixels, upright: the picture takes the
// screen's width, its buffer at the screen's density, three device pixels
// each.
TEST_P(EngineAsAPhoneTest, UprightThePictureTakesTheWidthAtTheScreensDensity)
{
    open();
    ASSERT_TRUE(page.driver.emulate) << "a driver that emulates a phone";
    page.driver.emulate(390, 844, 3);
    support::load_in_engine(page);
    Json fitted;
    const auto buffer_fits = [&] {
        fitted = evaluate("(() => { const c = document.getElementById('canvas');"
                          " const b = c.getBoundingClientRect(); return [innerWidth,"
                          " devicePixelRatio, b.width, b.height, c.width, c.height,"
                          " document.documentElement.scrollWidth]; })()");
        return fitted[4] == std::lround(fitted[2].get<double>() * fitted[1].get<double>());
    };
    support::wait_until(buffer_fits, 5.0);
    const double ratio = fitted[1], width = fitted[2], height = fitted[3];
    EXPECT_EQ(fitted[0], 390) << "laid out at the phone's width";
    EXPECT_LE(fitted[6], 390) << "no sideways scroll";
    EXPECT_GE(width, 390 - 40) << "the picture takes the screen's width";
    EXPECT_NEAR(width / height, 4.0 / 3.0, 0.01);
    EXPECT_EQ(fitted[4], std::lround(width * ratio)) << "the buffer at the screen's density";
    EXPECT_EQ(fitted[5], std::lround(height * ratio));
    EXPECT_EQ(ratio, 3);
    const picture::Comparison c = picture::compare_with_reference(
        support::engine_first_frame(page).image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "scaled to 640 x 480, " << picture::worst_pixel(c);
}

// While the blades stand still the page asks for no frame, counted by its
// own frame clock; while they turn it draws on.
TEST_P(EngineTest, StillItDrawsNoFrameAndTurningItDraws)
{
    open();
    support::engine_first_frame(page);
    const auto frames_over = [&](double seconds) {
        const int before = evaluate(support::FrameClock)[0];
        support::sleep_seconds(seconds);
        return evaluate(support::FrameClock)[0].get<int>() - before;
    };
    EXPECT_EQ(frames_over(1.0), 0) << "frames over a second, the blades still";
    tap_key(PageKey::Space);
    ASSERT_TRUE(picture::await_motion([&] { return support::engine_shoot_canvas(page); },
                                      picture::Motion::CounterClockwise));
    EXPECT_GT(frames_over(1.0), 5) << "frames over a second, the blades turning";
}

// What a phone's home screen and its browser's bars ask of the page: an
// icon of its own (iOS takes the apple-touch-icon, 180 x 180), and the
// visible height (dvh: on iOS, 100vh is the height with the bars hidden),
// which the page's layout on a phone on its side uses.
TEST_P(EngineTest, TheHomeScreenIconIsThereAndTheVisibleHeightIsKnown)
{
    open();
    const Json icon =
        evaluate("new Promise((done, failed) => { const i = new Image(); i.onload = () => "
                 "done([i.naturalWidth, i.naturalHeight]); i.onerror = () => failed('not served');"
                 " i.src = document.querySelector('link[rel=\"apple-touch-icon\"]').href; })");
    EXPECT_EQ(icon, Json::parse("[180, 180]"));
    EXPECT_EQ(evaluate("CSS.supports('height', '100dvh')"), true);
}

// A tap on the control starts the blades, a tap on the picture reverses
// them once (the touch and the mouse events the browser makes up for it are
// one press), and the control stops them: touch input through the drivers'
// actions, on Gecko's emulated phone and in WebKit's window.
TEST_P(EngineTest, ATapOnThePictureReversesTheBladesOnce)
{
    open();
    if (page.driver.emulate) {
        page.driver.emulate(390, 844, 3);
        support::load_in_engine(page);
    }
    support::engine_first_frame(page);
    // Each speed is measured once the pictures show the tap's effect: a tap
    // through a driver may take half a second to reach the page on a loaded
    // machine.
    tap_element("startstop");
    EXPECT_NEAR(speed(picture::Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "the control started them";
    tap_element("canvas");
    EXPECT_NEAR(speed(picture::Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack)
        << "one tap, one reversal";
    tap_element("startstop");
    EXPECT_NEAR(speed(picture::Motion::Still), 0.0, 1.0) << "the control stopped them";
}

INSTANTIATE_TEST_SUITE_P(In, EngineTest, ::testing::Values(Engine::WebKit, Engine::Gecko),
                         engine_case);
INSTANTIATE_TEST_SUITE_P(In, EngineAsAPhoneTest, ::testing::ValuesIn([] {
                             std::vector<Engine> phones;
                             for (const Engine engine : {Engine::WebKit, Engine::Gecko})
                                 if (support::engine_cannot_be_a_phone(engine).empty())
                                     phones.push_back(engine);
                             return phones;
                         }()),
                         engine_case);

} // namespace
