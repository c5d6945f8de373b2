// The animation state and step: the scene's speed in degrees per second of
// clock time, in the sense dir gives, only while the blades turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "animation.h"
#include "support/program.h"

namespace {

using support::TurnSpeed;

// The state the program starts with, read in a process of its own (the
// "threadsafe" death-test style runs the case in a new run of this
// program): every other case here changes it.
TEST(AnimationInitialState, StillTurningForwardFromZeroAtTheScenesSpeed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto started_so = [] {
        const bool initial =
            !anim && dir == 1 && fan_angle == 0.0f && rpm * 360.0 / 60.0 == TurnSpeed;
        std::exit(initial ? 0 : 1);
    };
    EXPECT_EXIT(started_so(), ::testing::ExitedWithCode(0), "")
        << "still, turning forward from 0 at " << TurnSpeed << " degrees a second";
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

// Where the blades stand after turning from start for some seconds:
// within one turn, as the program keeps them.
double turned_from(double start, int sense, double seconds)
{
    return std::fmod(start + sense * TurnSpeed * seconds, 360.0);
}

TEST_F(AnimationTest, TurningAdvancesAtTheScenesSpeedInEitherSense)
{
    const struct {
        int dir;
        double start, seconds;
    } cases[] = {
        {1, 0.0, 0.5},   {1, 10.0, 0.25}, {-1, 0.0, 0.5},
        {-1, 10.0, 1.0}, {1, -20.0, 1.0}, {1, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        anim = true;
        dir = c.dir;
        fan_angle = static_cast<float>(c.start);
        elTime = 100.0;
        advance_animation(100.0 + c.seconds);
        EXPECT_NEAR(fan_angle, turned_from(c.start, c.dir, c.seconds), 1e-4)
            << "dir " << c.dir << ", from " << c.start << " for " << c.seconds << " s";
        EXPECT_EQ(elTime, 100.0 + c.seconds);
    }
}

TEST_F(AnimationTest, ResumingAfterAPauseMovesOnlyByTheLastInterval)
{
    advance_animation(160.0); // a minute standing still
    anim = true;
    advance_animation(160.1);
    EXPECT_NEAR(fan_angle, turned_from(0.0, 1, 0.1), 1e-4);
}

TEST_F(AnimationTest, NegativeAnglesAreReachedGoingBackwards)
{
    anim = true;
    dir = -1;
    fan_angle = 3.0f;
    advance_animation(100.1);
    EXPECT_LT(fan_angle, 0.0f);
    EXPECT_NEAR(fan_angle, turned_from(3.0, -1, 0.1), 1e-4);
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
        EXPECT_NEAR(degrees_per_second_at_5000_fps(sense, 3000000), TurnSpeed * sense,
                    TurnSpeed / 1000)
            << "sense " << sense;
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
    advance_animation(101.0);
    EXPECT_EQ(fan_angle, 10.0f);
    key_callback(nullptr, GLFW_KEY_SPACE, 65, GLFW_RELEASE, 0);
    advance_animation(101.5);
    EXPECT_NEAR(fan_angle, turned_from(10.0, -1, 0.5), 1e-4);
}

} // namespace
