// The controls through real X input, beyond what every window system is held
// to (tests/systems): space held down, a press while still, the right
// button, a loaded machine, Escape with space held. Motion is measured by
// fitting the blade angle of screenshots taken a measured interval apart.
#include "e2e/harness.h"

#include <cmath>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::ProgramTest;
using e2e::Shot;
using picture::Motion;

// Seconds a speed is measured over, in four steps: long enough that the lag
// of a loaded machine in telling a frame's time moves the speed little.
constexpr double Interval = 1.6;

double angle(const Shot& shot)
{
    return picture::fit_blade_angle(shot.image);
}

struct ControlsTest : ProgramTest {
    double measure_speed(Motion motion) { return ProgramTest::measure_speed(motion, Interval); }
    void expect_still(const char* when)
    {
        const Shot a = e2e::shoot(dpy, window);
        support::sleep_seconds(0.4);
        const Shot b = e2e::shoot(dpy, window);
        EXPECT_NEAR(picture::angle_difference(angle(b), angle(a)), 0.0, 0.3) << when;
    }
};

TEST_F(ControlsTest, BladesStandStillAtZeroUntilSpaceIsReleased)
{
    start_program();
    EXPECT_NEAR(picture::angle_difference(angle(e2e::shoot(dpy, window)), 0.0), 0.0, 0.3);
    support::key(dpy, XK_space, true);
    expect_still("space held down");
    EXPECT_NEAR(picture::angle_difference(angle(e2e::shoot(dpy, window)), 0.0), 0.0, 0.3);
    support::key(dpy, XK_space, false);
    EXPECT_NEAR(measure_speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "counter-clockwise at 10 rpm";
}

TEST_F(ControlsTest, SecondReleaseStopsTheBladesWhereTheyAre)
{
    start_program();
    support::tap_key(dpy, XK_space);
    ASSERT_TRUE(picture::await_motion([&] { return e2e::shoot_fresh(dpy, window); },
                                      Motion::CounterClockwise));
    support::sleep_seconds(0.3);
    support::tap_key(dpy, XK_space);
    ASSERT_TRUE(
        picture::await_motion([&] { return e2e::shoot_fresh(dpy, window); }, Motion::Still));
    EXPECT_GT(std::fabs(picture::angle_difference(angle(e2e::shoot(dpy, window)), 0.0)), 10.0)
        << "they had turned";
    expect_still("after the second release");
}

TEST_F(ControlsTest, LeftPressWhileStillReversesOnlyTheNextRun)
{
    start_program();
    support::mouse_button(dpy, window, 1, true);
    support::mouse_button(dpy, window, 1, false);
    expect_still("after a press while still");
    support::tap_key(dpy, XK_space);
    EXPECT_NEAR(measure_speed(Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack);
}

TEST_F(ControlsTest, RightButtonChangesNothing)
{
    start_program();
    support::mouse_button(dpy, window, 3, true);
    support::mouse_button(dpy, window, 3, false);
    support::tap_key(dpy, XK_space);
    EXPECT_NEAR(measure_speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack);
}

// One renderer thread and every core kept busy: far fewer frames a second,
// the same degrees per second.
TEST_F(ControlsTest, SpeedDoesNotDependOnTheFrameRate)
{
    // One per core this test may run on, which may be fewer than the
    // machine's (taskset, a container's CPU set).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const int cores = CPU_COUNT(&allowed);
    support::Launch load{{"sh", "-c", "while :; do :; done"}, root};
    load.niceness = e2e::ProgramNiceness; // competes with the program, not the suite
    for (int i = 0; i < cores; ++i)
        helpers.add(load, root);
    start_program({{}, "", {"LP_NUM_THREADS=1"}});
    support::tap_key(dpy, XK_space);
    const double loaded = measure_speed(Motion::CounterClockwise);
    for (support::Child& burner : helpers.children)
        support::kill_child(burner);
    EXPECT_NEAR(loaded, support::TurnSpeed, support::SpeedSlack)
        << "with one renderer thread on a loaded machine";
}

TEST_F(ControlsTest, EscapeEndsTheProgramEvenWithSpaceHeld)
{
    start_program();
    support::key(dpy, XK_space, true);
    support::key(dpy, XK_Escape, true);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "");
}

} // namespace
