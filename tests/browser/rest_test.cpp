// The page at rest: while the blades stand still and nothing changes what
// it shows, it asks for no frame (counted by the page's own frame clock,
// support::FrameClock); it draws while they turn, and again for each change
// of what it shows (a resize, a turn of the phone, a new pixel ratio, the
// page shown again, a restored context), then rests again. Started after a
// rest, the blades go on from where they stood.
#include "browser/page_fixture.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace page_tests;

// Space pressed and released within one task of the page, as events the
// window system handles (GLFW reads their key code).
const char* const SpaceTapInOneTask =
    "(() => { for (const type of ['keydown', 'keyup'])"
    " window.dispatchEvent(new KeyboardEvent(type, {key: ' ', code: 'Space', keyCode: 32}));"
    " return 0; })()";

struct PageAtRestTest : PageTest {
    // The frames the page has drawn so far.
    int frames() { return support::evaluate(browser, support::FrameClock)[0]; }
    // The page's clock, which dates its shots.
    double page_seconds()
    {
        return support::evaluate(browser, support::FrameClock)[3].get<double>() / 1000;
    }
    // The frames it draws over that many seconds.
    int frames_over(double seconds)
    {
        const int before = frames();
        support::sleep_seconds(seconds);
        return frames() - before;
    }
    // Whether it has drawn a frame after the one it had drawn `before`,
    // within timeout_s.
    bool draws_within(int before, double timeout_s)
    {
        return support::wait_until([&] { return frames() > before; }, timeout_s);
    }
    // Once its frames have stopped (a change's own may take some), it draws
    // none over a second.
    bool rests_again()
    {
        support::wait_until([&] { return frames_over(0.3) == 0; }, 5.0, 0.0);
        return frames_over(1.0) == 0;
    }
    // Rested for what would be 60 degrees' turn, then started (clockwise)
    // by start: the first shot of them turning shows them moved from stood
    // by no more than they turn in the time since. (Read within the blades'
    // 120 degrees of symmetry, blades that counted the rest would stand 60
    // degrees the other way, and for the second after the start still read
    // ahead of stood, not behind.)
    void expect_started_after_a_rest_from(double stood, const std::function<void()>& start,
                                          const char* how)
    {
        support::sleep_seconds(60 / support::TurnSpeed);
        const double started = page_seconds();
        start();
        const int moving = frames();
        Shot first;
        support::wait_until(
            [&] {
                first = shoot();
                return std::abs(picture::angle_difference(picture::fit_blade_angle(first.image),
                                                          stood)) > 1.0 ||
                       frames() > moving + 30;
            },
            10.0, 0.0);
        const double since_the_start = first.time + first.spread - started;
        ASSERT_LT(since_the_start, 60 / support::TurnSpeed)
            << how << ": the first shot of them turning came too late to be read";
        const double moved =
            picture::angle_difference(picture::fit_blade_angle(first.image), stood);
        EXPECT_LT(moved, 0.0) << how
                              << ": clockwise from where they stood (the press while "
                                 "still had reversed them), not by the time they rested";
        EXPECT_GT(moved, -support::TurnSpeed * since_the_start - 1.0)
            << how << ": further than they turn in the " << since_the_start << " s since the start";
    }
    void expect_the_scene_at(double degrees, const char* when)
    {
        const Shot shot = shoot();
        EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(shot.image), degrees), 0.0,
                    0.3)
            << when;
        const picture::Comparison c =
            picture::compare_with_reference(shot.image, degrees, picture::EdgeBand);
        EXPECT_TRUE(picture::matches(c)) << when << ", " << picture::worst_pixel(c);
    }
};

TEST_F(PageAtRestTest, StillItDrawsNoFrameTurningEveryFrameAndStoppedNoneAgain)
{
    open_page(support::site_dir());
    first_frame();
    EXPECT_EQ(frames_over(1.0), 0) << "frames over a second, the blades still";
    tap(support::SpaceKey);
    await(Motion::CounterClockwise);
    EXPECT_GT(frames_over(1.0), 10) << "frames over a second, the blades turning";
    tap(support::SpaceKey);
    await(Motion::Still);
    EXPECT_TRUE(rests_again()) << "stopped, it draws on";
}

// A press while they stand still reverses the sense they will turn in, and
// changes nothing shown; started again after a rest, they go on from where
// they stood (the rest is no time they turned in), at the scene's speed.
TEST_F(PageAtRestTest, StartedAfterARestTheyGoOnFromWhereTheyStood)
{
    open_page(support::site_dir());
    first_frame();
    tap(support::SpaceKey);
    await(Motion::CounterClockwise);
    tap(support::SpaceKey);
    await(Motion::Still);
    const double stood = picture::fit_blade_angle(shoot().image);
    click_canvas();
    support::sleep_seconds(0.5);
    expect_the_scene_at(stood, "after a press while still");
    const auto tap_space = [&] { tap(support::SpaceKey); };
    expect_started_after_a_rest_from(stood, tap_space, "a tap");
    EXPECT_NEAR(speed(Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack);
    // A press and its release may reach the page between two of its
    // frames, with none drawn for the press alone: then only the loop's
    // resume keeps the rest out of the blades' next step.
    tap(support::SpaceKey);
    await(Motion::Still);
    const double stood_again = picture::fit_blade_angle(shoot().image);
    const auto tap_in_one_task = [&] { support::evaluate(browser, SpaceTapInOneTask); };
    expect_started_after_a_rest_from(stood_again, tap_in_one_task,
                                     "a press and release in one task");
}

// What changes what a resting page shows, and how a test makes it.
struct Change {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    bool on_a_phone; // opened on a phone upright (390 x 844, three pixels each)
    std::function<void(PageAtRestTest&)> make;
};

struct PageAtRestChangeTest : PageAtRestTest, ::testing::WithParamInterface<Change> {};

TEST_P(PageAtRestChangeTest, ItDrawsOnceItChangesAndRestsAgain)
{
    if (GetParam().on_a_phone)
        open_on_phone(390, 844, 3);
    else
        open_page(support::site_dir());
    first_frame();
    ASSERT_EQ(frames_over(1.0), 0) << "at rest before the change";
    const int before = frames();
    GetParam().make(*this);
    EXPECT_TRUE(draws_within(before, 5.0)) << "a frame once it has changed";
    EXPECT_TRUE(rests_again()) << "it rests again";
    support::locate_canvas(page);
    expect_the_scene_at(0.0, "drawn again");
}

const Change Changes[] = {
    {"a_resize", false, [](PageAtRestTest& t) { support::set_viewport(t.browser, 500, 600, 1); }},
    {"a_turn_of_the_phone", true,
     [](PageAtRestTest& t) { support::emulate_phone(t.browser, 844, 390, 3); }},
    // (Chromium's emulation of another screen sends no event of it.)
    {"a_new_pixel_ratio", false,
     [](PageAtRestTest& t) { support::set_viewport(t.browser, 800, 700, 2); }},
    // As the browser tells a page shown again after it was hidden.
    {"the_page_shown_again", false,
     [](PageAtRestTest& t) {
         support::evaluate(t.browser, "document.dispatchEvent(new Event('visibilitychange')); 0");
     }},
    {"a_restored_context", false,
     [](PageAtRestTest& t) {
         support::evaluate(t.browser, "window.lose = document.getElementById('canvas')"
                                      ".getContext('webgl2').getExtension('WEBGL_lose_context');"
                                      " lose.loseContext(); 0");
         support::sleep_seconds(0.5);
         support::evaluate(t.browser, "lose.restoreContext(); 0");
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, PageAtRestChangeTest, ::testing::ValuesIn(Changes),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
