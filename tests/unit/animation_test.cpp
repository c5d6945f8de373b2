// The animation state and step: 10 rpm is 60 degrees per second of clock
// time, in the sense dir gives, only while the blades turn.
#include <gtest/gtest.h>

#include <cmath>

#include "animation.h"

namespace {

// Registered before the fixture below, so it sees the globals untouched.
TEST(AnimationInitialState, StillTurningForwardFromZeroAtTenRpm)
{
    // A plain TEST, not TEST_F: the fixture's SetUp would overwrite three of these values before
    // they could be checked.
    EXPECT_FALSE(anim);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(fan_angle, 0.0f);
    // 10 turns a minute is 10 * 360 / 60 = 60 degrees per second, the rate behind the expected
    // angles below. No test here sets rpm, and SetUp does not restore it.
    EXPECT_EQ(rpm, 10.0);
}

// The animation state is global and outlives each test, so SetUp puts it back to still, forward
// and zero degrees.
struct AnimationTest : ::testing::Test {
    void SetUp() override
    {
        anim = false;
        dir = 1;
        fan_angle = 0.0f;
        // advance_animation takes a clock reading, not a duration: the step is the time since
        // elTime. Tests therefore pass 100 plus the seconds they want.
        elTime = 100.0;
    }
};

TEST_F(AnimationTest, StillBladesKeepTheirAngleAndTheClockMoves)
{
    fan_angle = 42.0f;
    advance_animation(107.5);
    EXPECT_EQ(fan_angle, 42.0f);
    EXPECT_EQ(elTime, 107.5);
}

TEST_F(AnimationTest, TurningAdvancesSixtyDegreesPerSecondInEitherSense)
{
    const struct {
        int dir;
        double start, seconds, expected;
    } cases[] = {
        {1, 0.0, 0.5, 30.0},    {1, 10.0, 0.25, 25.0}, {-1, 0.0, 0.5, -30.0},
        {-1, 10.0, 1.0, -50.0}, {1, -20.0, 1.0, 40.0}, {1, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        anim = true;
        dir = c.dir;
        fan_angle = static_cast<float>(c.start);
        elTime = 100.0;
        // From 10 degrees with dir -1, one second gives 10 - 60 = -50.
        advance_animation(100.0 + c.seconds);
        EXPECT_NEAR(fan_angle, c.expected, 1e-4)
            << "dir " << c.dir << ", from " << c.start << " for " << c.seconds << " s";
        EXPECT_EQ(elTime, 100.0 + c.seconds);
    }
}

TEST_F(AnimationTest, ResumingAfterAPauseMovesOnlyByTheLastInterval)
{
    advance_animation(160.0); // a minute standing still
    anim = true;
    advance_animation(160.1);
    EXPECT_NEAR(fan_angle, 6.0f, 1e-4);
}

TEST_F(AnimationTest, NegativeAnglesAreReachedGoingBackwards)
{
    anim = true;
    dir = -1;
    fan_angle = 3.0f;
    // 0.1 s backwards is 6 degrees, so 3 becomes -3. The sign is kept: an angle wrapped to 357
    // would fail.
    advance_animation(100.1);
    EXPECT_NEAR(fan_angle, -3.0f, 1e-4);
}

// Drives the step like a 5000 fps loop and returns the degrees turned per
// second of clock time, unwrapping the reduced angle as it goes.
double degrees_per_second_at_5000_fps(int sense, int frames)
{
    anim = true;
    dir = sense;
    fan_angle = 0.0f;
    elTime = 0.0;
    double turned = 0.0;
    float previous = fan_angle;
    for (int frame = 1; frame <= frames; ++frame) {
        // The time comes from the frame number, not a running sum, so rounding errors do not pile
        // up in the clock.
        advance_animation(frame / 5000.0);
        double delta = static_cast<double>(fan_angle) - previous;
        // Adds back the whole turn when the angle wraps: a change of -359.988 rounds to -1 turn
        // and becomes 0.012. This holds only while a real step is under half a turn.
        delta -= 360.0 * std::round(delta / 360.0);
        turned += delta;
        previous = fan_angle;
    }
    return turned / (frames / 5000.0);
}

TEST_F(AnimationTest, LongFastRunsKeepTheSpeedAndStayInOneTurn)
{
    // Three million frames: ten minutes at 5000 fps. A float angle that grew
    // to 36000 degrees would have lost most of each 0.012-degree step.
    for (const int sense : {1, -1}) {
        // 0.06 is a thousandth of the speed, or 36 degrees over the 600 seconds.
        EXPECT_NEAR(degrees_per_second_at_5000_fps(sense, 3000000), 60.0 * sense, 0.06)
            << "sense " << sense;
        // Reads the angle the helper's last frame left behind; backward runs leave it at or below
        // zero, hence fabs.
        EXPECT_LT(std::fabs(fan_angle), 360.0f);
    }
}

TEST_F(AnimationTest, SpaceTogglesOnReleaseOnly)
{
    const struct {
        int action, mods;
        bool toggles;
    } cases[] = {
        {GLFW_PRESS, 0, false},
        {GLFW_REPEAT, 0, false},
        {GLFW_RELEASE, 0, true},
        {GLFW_RELEASE, GLFW_MOD_SHIFT | GLFW_MOD_CONTROL, true},
    };
    for (const auto& c : cases) {
        // Starting from false each time makes anim afterwards equal to "it toggled".
        anim = false;
        key_callback(nullptr, GLFW_KEY_SPACE, 65, c.action, c.mods);
        EXPECT_EQ(anim, c.toggles) << "action " << c.action << ", mods " << c.mods;
    }
    anim = false;
    key_callback(nullptr, GLFW_KEY_A, 38, GLFW_RELEASE, 0);
    key_callback(nullptr, GLFW_KEY_ENTER, 36, GLFW_RELEASE, 0);
    EXPECT_FALSE(anim);
}

TEST_F(AnimationTest, LeftPressReversesAndNothingElseDoes)
{
    const struct {
        int button, action;
        int dir_after;
    } cases[] = {
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, -1},
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 1},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 1},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, 1},
    };
    for (const auto& c : cases) {
        dir = 1;
        mouse_callback(nullptr, c.button, c.action, 0);
        EXPECT_EQ(dir, c.dir_after) << "button " << c.button << ", action " << c.action;
    }
    dir = 1;
    mouse_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    // 1 becomes -1, then 1 again.
    mouse_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_EQ(dir, 1) << "two presses cancel out";
}

TEST_F(AnimationTest, ReversingWhileStillChangesOnlyTheNextRun)
{
    fan_angle = 10.0f;
    mouse_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    // Still, but elTime moves on to 101, so the run below covers only 0.5 s: 10 - 30 = -20.
    advance_animation(101.0);
    EXPECT_EQ(fan_angle, 10.0f);
    key_callback(nullptr, GLFW_KEY_SPACE, 65, GLFW_RELEASE, 0);
    advance_animation(101.5);
    EXPECT_NEAR(fan_angle, -20.0f, 1e-4);
}

} // namespace
