// The picture check itself: a picture that differs from the reference only
// as another renderer's edges do passes; a real fault fails, also where the
// edges are allowed their slack. The pictures are made from the reference
// alone, each with one kind of difference. And the wait for the picture on
// a desktop's screen gives up where the desktop never lists the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/desktop.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using Picture = support::Image;

Picture reference_picture()
{
    const reference::Frame frame = reference::render(0.0);
    return {reference::Width, reference::Height, frame.pixels};
}

uint32_t shifted(uint32_t rgb, int by)
{
    uint32_t result = 0;
    for (const int shift : {16, 8, 0}) {
        const int channel = std::clamp(static_cast<int>((rgb >> shift) & 0xFF) + by, 0, 255);
        result |= static_cast<uint32_t>(channel) << shift;
    }
    return result;
}

// Every pixel near an outline (just beyond the exact margin, within the
// edge band) off by 8 in each channel: what another browser build's
// anti-aliasing and rounding did at the roof's edge.
Picture edges_off_by_eight()
{
    Picture p = reference_picture();
    const reference::Frame frame = reference::render(0.0);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        if (frame.edge_distance[i] > 1.5 && frame.edge_distance[i] <= picture::EdgeBand)
            p.pixels[i] = shifted(p.pixels[i], frame.pixels[i] & 0x800000 ? -8 : 8);
    return p;
}

// The mill's body a little off its colour.
Picture body_in_another_colour()
{
    Picture p = reference_picture();
    for (int row = 0; row < p.height; ++row)
        for (int column = 0; column < p.width; ++column)
            if (std::string(reference::sample(column, row, 0.0).element) == "body")
                p.pixels[static_cast<size_t>(row) * p.width + column] =
                    shifted(p.at(column, row), 12);
    return p;
}

// Everything drawn two pixels to the right.
Picture displaced()
{
    const Picture source = reference_picture();
    Picture p = source;
    for (int row = 0; row < p.height; ++row)
        for (int column = 2; column < p.width; ++column)
            p.pixels[static_cast<size_t>(row) * p.width + column] = source.at(column - 2, row);
    return p;
}

// A buffer of too few pixels stretched: each pixel the mean of the 5 x 5
// around it.
Picture blurred()
{
    const Picture source = reference_picture();
    Picture p = source;
    for (int row = 2; row < p.height - 2; ++row)
        for (int column = 2; column < p.width - 2; ++column) {
            int sum[3] = {0, 0, 0};
            for (int y = row - 2; y <= row + 2; ++y)
                for (int x = column - 2; x <= column + 2; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += static_cast<int>((source.at(x, y) >> (16 - 8 * c)) & 0xFF);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c)
                rgb |= static_cast<uint32_t>((sum[c] + 12) / 25) << (16 - 8 * c);
            p.pixels[static_cast<size_t>(row) * p.width + column] = rgb;
        }
    return p;
}

struct Case {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    std::function<Picture()> make;
    bool strict_passes, with_edge_band_passes;
};

struct PictureCheckTest : ::testing::TestWithParam<Case> {};

TEST_P(PictureCheckTest, TellsEdgeDifferencesFromFaults)
{
    const Case& c = GetParam();
    const Picture p = c.make();
    const picture::Comparison strict = picture::compare_with_reference(p, 0.0);
    const picture::Comparison edges = picture::compare_with_reference(p, 0.0, picture::EdgeBand);
    EXPECT_EQ(picture::matches(strict), c.strict_passes) << picture::worst_pixel(strict);
    EXPECT_EQ(picture::matches(edges), c.with_edge_band_passes) << picture::worst_pixel(edges);
    EXPECT_GT(edges.compared, p.pixels.size() * 9 / 10);
    std::printf("%s: largest difference %d away from edges, %d at them\n", c.name, edges.worst,
                edges.edge_worst);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureCheckTest,
    ::testing::Values(Case{"the_reference", reference_picture, true, true},
                      Case{"edges_off_by_eight", edges_off_by_eight, false, true},
                      Case{"body_in_another_colour", body_in_another_colour, false, false},
                      Case{"displaced_two_pixels", displaced, false, false},
                      Case{"blurred", blurred, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A desktop's start waits for the program's picture on the screen and for
// its window in the desktop's list: a picture that shows while the window
// is never listed fails the start once the time is up.
TEST(AwaitThePicture, FailsWhereTheWindowIsNeverListed)
{
    support::ScratchDir scratch{"await"};
    support::Image screen{1024, 768, std::vector<uint32_t>(1024 * 768, 0x202020)};
    const Picture scene = reference_picture();
    for (int row = 0; row < scene.height; ++row)
        for (int column = 0; column < scene.width; ++column)
            screen
                .pixels[static_cast<size_t>(row + 100) * 1024 + static_cast<size_t>(column + 50)] =
                scene.at(column, row);
    support::ChildSet children;
    support::Child& program = children.add({{"sleep", "30"}}, scratch.path);
    const double start = support::now_seconds();
    std::string message;
    const auto shoot = [&] { return picture::Shot{support::now_seconds(), screen}; };
    const auto never_listed = [](pid_t) { return false; };
    try {
        support::await_the_picture(shoot, never_listed, program, 640, 480, scratch.path, 1.0);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("listed no window"), std::string::npos) << "said: " << message;
    EXPECT_LT(support::now_seconds() - start, 5.0);
}

} // namespace
