// What the program does alike on every window system (support/
// window_system.h), written once: its three lines and its first frame, the
// controls at their speeds, and a close request from the window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/desktop_rows.h"
#include "support/engine.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/window_system.h"

namespace support {

void PrintTo(const WindowSystem& system, std::ostream* out)
{
    *out << system.name << " {label " << system.stage.label;
    for (size_t i = 0; i < system.stage.needs.size(); ++i)
        *out << (i == 0 ? ", needs " : " ") << system.stage.needs[i];
    *out << (system.stage.alone ? ", alone}" : "}");
}

} // namespace support

namespace {

using picture::Motion;
using support::Key;
using support::WindowSystem;

struct EveryWindowSystem : ::testing::TestWithParam<WindowSystem> {
    support::ScratchDir scratch{"system"};
    support::Started program;

    // In SetUp, so that a skip ends the test before its body runs.
    void SetUp() override
    {
        if (!GetParam().unavailable)
            return;
        if (const std::string why = GetParam().unavailable(); !why.empty())
            GTEST_SKIP() << GetParam().name << " cannot run here: " << why;
    }
    void start() { program = GetParam().start(scratch.path); }
    // Everything the session runs ends here, while the test can still be
    // failed by what ending it finds.
    void TearDown() override { program = {}; }

    void tap(Key key) const
    {
        program.key(key, true);
        support::sleep_seconds(0.02);
        program.key(key, false);
    }

    // Degrees per second (positive: counter-clockwise) once the pictures
    // show what an input sent just before should do, over the row's
    // interval in four steps: each below 60 degrees, the blades' own
    // ambiguity.
    [[nodiscard]] double speed(picture::Motion motion) const
    {
        return picture::speed_once_it_shows(program.shoot, motion, GetParam().speed_interval_s);
    }

    void save(const support::Image& image, const std::string& name) const
    {
        support::save_ppm(image, scratch.path + "/" + name + ".ppm");
    }
};

// Its lines on standard output (nothing on standard error), a 640 x 480
// window with the scene at blade angle 0, and Escape: status 0.
TEST_P(EveryWindowSystem, PrintsItsThreeLinesDrawsTheReferencePictureAndEscapeExitsZero)
{
    start();
    const picture::Shot first = program.shoot();
    ASSERT_EQ(first.image.width, 640);
    ASSERT_EQ(first.image.height, 480);
    const picture::Comparison frame =
        picture::compare_with_reference(first.image, 0.0, GetParam().edge_band);
    EXPECT_GT(frame.compared, first.image.pixels.size() * 9 / 10);
    EXPECT_TRUE(picture::matches(frame)) << picture::worst_pixel(frame);
    if (HasFailure()) {
        save(first.image, "first-frame");
        save(frame.diff, "difference");
    }
    tap(Key::Escape);
    EXPECT_EQ(program.exit_status(20.0), 0);
    EXPECT_TRUE(support::are_the_start_up_lines(program.out(), GetParam().line_end))
        << program.out();
    if (!GetParam().renderer.empty()) {
        EXPECT_NE(program.out().find("Renderer: " + GetParam().renderer), std::string::npos)
            << program.out();
    }
    EXPECT_EQ(program.err(), "");
}

// Still at 0 until space is released; then counter-clockwise at 10 rpm, a
// left press reverses them, the next release stops them; Escape ends it.
TEST_P(EveryWindowSystem, SpaceStartsTheBladesALeftPressReversesThemSpaceStopsThem)
{
    start();
    EXPECT_NEAR(picture::fit_blade_angle(program.shoot().image), 0.0, 0.3);
    tap(Key::Space);
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "counter-clockwise";
    program.click();
    EXPECT_NEAR(speed(Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack)
        << "clockwise after the press";
    tap(Key::Space);
    EXPECT_NEAR(speed(Motion::Still), 0.0, 1.0) << "stopped by the second release";
    tap(Key::Escape);
    EXPECT_EQ(program.exit_status(20.0), 0);
}

// The rows that have a close control of the program's own (the page has
// none: its tab is the browser's).
using EveryWindowSystemWithACloseControl = EveryWindowSystem;

// The window system's close control (a window manager's close button, the
// compositor's close) ends it as Escape does.
TEST_P(EveryWindowSystemWithACloseControl, ACloseRequestFromTheWindowSystemExitsZero)
{
    start();
    program.request_close();
    EXPECT_EQ(program.exit_status(20.0), 0);
    EXPECT_EQ(program.err(), "");
}

std::vector<WindowSystem> every_window_system()
{
    std::vector<WindowSystem> systems{
        support::x11_system(), support::zink_system(),
        support::wayland_system("wayland_glfw_3_3", MARVOLA_GLFW_WAYLAND_DEB),
        support::wayland_system("wayland_glfw_3_4", MARVOLA_GLFW_34_DEB)};
    const std::vector<support::DesktopRow> desktops = support::desktop_rows();
    std::transform(desktops.begin(), desktops.end(), std::back_inserter(systems),
                   support::desktop_system);
    systems.insert(systems.end(), {support::wine_system(), support::browser_system(),
                                   support::engine_system(support::Engine::WebKit),
                                   support::engine_system(support::Engine::Gecko)});
    return systems;
}

std::vector<WindowSystem> with_a_close_control(std::vector<WindowSystem> systems)
{
    systems.erase(
        std::remove_if(systems.begin(), systems.end(),
                       [](const WindowSystem& system) { return !system.has_close_control; }),
        systems.end());
    return systems;
}

std::string row_name(const ::testing::TestParamInfo<WindowSystem>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(On, EveryWindowSystem, ::testing::ValuesIn(every_window_system()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(On, EveryWindowSystemWithACloseControl,
                         ::testing::ValuesIn(with_a_close_control(every_window_system())),
                         row_name);

} // namespace
