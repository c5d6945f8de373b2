// The animated pictures of the capture script, played back: the blade angle
// fitted in every frame against the delays the GIF gives its frames: a GIF
// that plays at the blades' real speed shows a hundredth of a second's turn
// more for every centisecond of delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/xvfb.h"

namespace {

using support::TurnSpeed;

constexpr double DegreesPerCentisecond = TurnSpeed / 100;
// The picture repeats every 120 degrees: a third of a turn.
constexpr double ThirdOfATurnCs = 120 / TurnSpeed * 100;

struct Frame {
    support::Image image;
    int delay_cs;
    double angle;
};

// Runs a command to its end, in scratch; its standard output, or a failure.
std::string run(const std::vector<std::string>& argv, const std::string& scratch)
{
    const support::ToolRun tool = support::run_tool(argv, scratch, {}, 120.0);
    EXPECT_EQ(tool.status, 0) << argv[0] << ": " << tool.err;
    return tool.out;
}

struct CaptureTest : ::testing::Test {
    support::ScratchDir scratch_dir{"capture"};
    const std::string& scratch = scratch_dir.path;

    // The script's GIF, unpacked frame by frame as a viewer shows them.
    [[nodiscard]] std::vector<Frame> capture(const std::vector<std::string>& options) const
    {
        const std::string gif = scratch + "/picture.gif";
        std::vector<std::string> argv = {support::source_dir() + "/scripts/capture.sh"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", gif});
        run(argv, scratch);
        run({"convert", gif, "-coalesce", scratch + "/frame-%03d.png"}, scratch);
        // Fitted side by side: the test runs alone (see its CMake entry).
        std::vector<std::future<Frame>> fitted;
        for (const std::string& delay :
             support::split_lines(run({"identify", "-format", "%T\n", gif}, scratch))) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%03zu.png", fitted.size());
            const std::string path = scratch + name;
            fitted.push_back(std::async(std::launch::async, [path, delay] {
                support::Image image = support::decode_png(support::read_file(path));
                const double angle = picture::fit_blade_angle(image);
                return Frame{std::move(image), std::stoi(delay), angle};
            }));
        }
        std::vector<Frame> frames(fitted.size());
        std::transform(fitted.begin(), fitted.end(), frames.begin(),
                       [](std::future<Frame>& frame) { return frame.get(); });
        return frames;
    }
};

TEST_F(CaptureTest, AGifPlaysTheBladesAtTheirRealSpeed)
{
    const std::vector<Frame> frames = capture({"--gif", "2"});
    ASSERT_EQ(frames.size(), 20u);
    double turned = 0;
    int played_cs = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const double step = picture::angle_difference(frames[i + 1].angle, frames[i].angle);
        // A tenth of a second's turn: the grabs' own times are known to
        // some tens of milliseconds.
        EXPECT_NEAR(step, DegreesPerCentisecond * frames[i].delay_cs, TurnSpeed / 10)
            << "frame " << i << " is shown for " << frames[i].delay_cs << " cs";
        turned += step;
        played_cs += frames[i].delay_cs;
    }
    EXPECT_NEAR(turned / played_cs * 100, TurnSpeed, TurnSpeed / 10)
        << "degrees a second as the GIF plays";
}

// The README's picture: one third of a turn, after which the picture is the
// first one again, so that played in a loop it never jumps.
TEST_F(CaptureTest, TheLoopIsAThirdOfATurnWithoutASeam)
{
    const std::vector<Frame> frames = capture({"--loop"});
    ASSERT_GE(frames.size(), static_cast<size_t>(15 * ThirdOfATurnCs / 100))
        << "15 frames a second or more";
    int played_cs = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& next = frames[(i + 1) % frames.size()]; // the last goes on to the first
        const double step = picture::angle_difference(next.angle, frames[i].angle);
        // The loop's grabs are each kept within a few milliseconds of their
        // moment.
        EXPECT_NEAR(step, DegreesPerCentisecond * frames[i].delay_cs, TurnSpeed / 40)
            << "from frame " << i << " to the next, shown for " << frames[i].delay_cs << " cs";
        played_cs += frames[i].delay_cs;
    }
    EXPECT_EQ(played_cs, std::lround(ThirdOfATurnCs)) << "a third of a turn";
    const std::string size = run({"stat", "-c", "%s", scratch + "/picture.gif"}, scratch);
    EXPECT_LE(std::stol(size), 500L * 1024);
}

} // namespace
