// The first frame of the real program against the scene's description: hand
// computed colours at interior points of every element, then the whole frame
// against the independent reference picture.
#include "e2e/harness.h"

#include <cstdio>

namespace {

using e2e::ProgramTest;

using picture::hex;
using picture::max_channel_difference;
using picture::Tolerance;

TEST_F(ProgramTest, FirstFrameShowsEveryElementInItsColours)
{
    start_program();
    const support::Image& frame = first_frame;
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 480);
    // Pixel centres (column, row from the top) and the colour the scene's
    // description gives there, worked out by hand: the sky shades from blue
    // at y = 1 to white at y = -0.5, the grass from (0, 0.5, 0) at y = -0.5 to
    // (0, 1, 0) at y = -1, blade colours fall from white at the hub to blue
    // at the outer end, the sun from white at its centre to yellow at radius
    // 0.15.
    const struct {
        const char* where;
        int column, row;
        uint32_t rgb;
    } points[] = {
        {"sky, top", 320, 5, 0x0404FF},
        {"sky, middle", 600, 170, 0x7979FF},
        {"sky, just above the grass", 600, 355, 0xFCFCFF},
        {"grass, top", 100, 365, 0x008500},
        {"grass, bottom", 100, 475, 0x00FA00},
        {"mill body", 320, 330, 0x8A4512},
        {"mill body, left", 250, 300, 0x8A4512},
        {"roof", 260, 255, 0xFF0000},
        {"roof, right", 380, 255, 0xFF0000},
        {"blade 0, near the hub", 320, 204, 0xD3D3FF},
        {"blade 0, near its end", 320, 250, 0x3030FF},
        {"blade 1", 361, 174, 0x8181FF},
        {"blade 2", 278, 174, 0x8181FF},
        {"sun, centre", 160, 120, 0xFFFFFB},
        {"sun, near the rim", 204, 120, 0xFFFF13},
    };
    for (const auto& p : points) {
        const uint32_t got = frame.at(p.column, p.row);
        EXPECT_LE(max_channel_difference(got, p.rgb), Tolerance)
            << p.where << " at (" << p.column << ", " << p.row << "): expected " << hex(p.rgb)
            << ", got " << hex(got);
    }
    if (HasFailure())
        std::printf("screenshot: %s\n", save(frame, "first-frame").c_str());
}

TEST_F(ProgramTest, FirstFrameMatchesTheReferencePictureAwayFromEdges)
{
    start_program();
    ASSERT_EQ(first_frame.width, reference::Width);
    ASSERT_EQ(first_frame.height, reference::Height);
    const picture::Comparison c = picture::compare_with_reference(first_frame, 0.0);
    EXPECT_GT(c.compared, first_frame.pixels.size() * 9 / 10);
    EXPECT_LE(c.worst, Tolerance) << picture::worst_pixel(c);
    if (HasFailure()) {
        std::printf("screenshot: %s\n", save(first_frame, "first-frame").c_str());
        std::printf("difference: %s\n", save(c.diff, "difference").c_str());
    }
}

// Pixels two pixels either side of each outline the description gives, with
// the element each must show. A pixel centre at column c has x = (c + 0.5) /
// 320 - 1 and one at row r has y = 1 - (r + 0.5) / 240.
TEST_F(ProgramTest, FootprintsSitWhereTheDescriptionPutsThem)
{
    start_program();
    const support::Image& frame = first_frame;
    const struct {
        const char* edge;
        int column, row;
        const char* element;
    } probes[] = {
        {"body left, x = -0.25", 242, 330, "body"},
        {"body left, x = -0.25", 237, 330, "sky"},
        {"body right, x = 0.25", 397, 330, "body"},
        {"body right, x = 0.25", 402, 330, "sky"},
        {"body bottom, y = -0.6", 300, 381, "body"},
        {"body bottom, y = -0.6", 300, 386, "grass"},
        {"body top, y = -0.1", 250, 266, "body"},
        {"body top, y = -0.1", 250, 261, "roof"},
        {"roof apex, (0, 0.2)", 320, 194, "blade"},
        {"roof apex, (0, 0.2)", 319, 187, "sky"},
        {"roof slope", 230, 259, "roof"},
        {"roof slope", 226, 259, "sky"},
        {"sky and grass, y = -0.5", 100, 357, "sky"},
        {"sky and grass, y = -0.5", 100, 362, "grass"},
        {"sun right, x = -0.35", 205, 120, "sun"},
        {"sun right, x = -0.35", 210, 120, "sky"},
        {"sun top, y = 0.65", 160, 86, "sun"},
        {"sun top, y = 0.65", 160, 81, "sky"},
        {"blade 0 tip, (0.05, -0.1)", 334, 261, "blade"},
        {"blade 0 tip, (0.05, -0.1)", 338, 261, "roof"},
        {"blade 0 tip, (-0.05, -0.1)", 305, 261, "blade"},
        {"blade 0 tip, (-0.05, -0.1)", 301, 261, "roof"},
        {"blade 0 end, y = -0.1", 320, 266, "body"},
    };
    for (const auto& p : probes) {
        const reference::Sample expected = reference::sample(p.column, p.row, 0.0);
        ASSERT_STREQ(expected.element, p.element) << "the reference disagrees at " << p.edge;
        const uint32_t want = reference::to_rgb8(expected.color);
        const uint32_t got = frame.at(p.column, p.row);
        EXPECT_LE(max_channel_difference(got, want), Tolerance)
            << p.edge << ": (" << p.column << ", " << p.row << ") should show the " << p.element
            << " " << hex(want) << ", shows " << hex(got);
    }
    if (HasFailure())
        std::printf("screenshot: %s\n", save(frame, "first-frame").c_str());
}

} // namespace
