// The meshes as uploaded: each buffer read back from the driver and checked
// against the corner and colour tables of the scene's description.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry.h"
#include "gl/gl_window.h"

namespace {

// Fetches the vertex data that build_geometry uploaded and compares it with tables written out or
// computed here. read_back does the fetching; expect_positions finds a buffer by object id and
// expect_colors by colour id, and both check byte size, usage hint and contents. The geometry is
// built once for the whole suite and the tests share that GL state, so a test that overwrites a
// buffer has to restore it before it ends.
struct Rgba {
    float r, g, b, a;
};
// Mirrors the bytes in a position buffer, 8 per vertex, as Rgba does with 16 per colour. Another
// member would change the element count that read_back works out.
struct Xy {
    float x, y;
};

const Rgba Blue{0, 0, 1, 1};
const Rgba White{1, 1, 1, 1};
const Rgba DarkGreen{0, 0.5f, 0, 1};
const Rgba Green{0, 1, 0, 1};
// Colours are compared exactly, so these have to be the very floats the builder uploads.
const Rgba Brown{0.54f, 0.27f, 0.07f, 1};
const Rgba Red{1, 0, 0, 1};
const Rgba Yellow{1, 1, 0, 1};

template <typename T> std::vector<T> read_back(GLuint buffer, GLint* bytes, GLint* usage)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, bytes);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, usage);
    // The size the driver reports sets the count, not the expected one: 48 bytes of Xy give 48 / 8
    // = 6 elements.
    std::vector<T> data(static_cast<size_t>(*bytes) / sizeof(T));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, *bytes, data.data());
    return data;
}

void expect_positions(GLuint obj, const std::vector<Xy>& expected, GLint bytes_expected)
{
    GLint bytes = 0;
    GLint usage = 0;
    const auto got = read_back<Xy>(ObjBuffers[obj][PosBuffer], &bytes, &usage);
    EXPECT_EQ(bytes, bytes_expected);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    // The loop indexes expected by got's size, so the two must agree first. A mismatch leaves this
    // helper, but the calling test carries on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t v = 0; v < got.size(); ++v) {
        EXPECT_EQ(got[v].x, expected[v].x) << "vertex " << v;
        EXPECT_EQ(got[v].y, expected[v].y) << "vertex " << v;
    }
}

void expect_colors(GLuint color, const std::vector<Rgba>& expected, GLint bytes_expected)
{
    GLint bytes = 0;
    GLint usage = 0;
    const auto got = read_back<Rgba>(ColorBuffers[color], &bytes, &usage);
    EXPECT_EQ(bytes, bytes_expected) << "colour buffer " << color;
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t v = 0; v < got.size(); ++v) {
        EXPECT_EQ(got[v].r, expected[v].r) << "colour buffer " << color << ", vertex " << v;
        EXPECT_EQ(got[v].g, expected[v].g) << "colour buffer " << color << ", vertex " << v;
        EXPECT_EQ(got[v].b, expected[v].b) << "colour buffer " << color << ", vertex " << v;
        EXPECT_EQ(got[v].a, expected[v].a) << "colour buffer " << color << ", vertex " << v;
    }
}

// Building needs a current GL context, which main creates before it runs the tests.
struct BuildersTest : ::testing::Test {
    static void SetUpTestSuite() { build_geometry(); }
};

TEST_F(BuildersTest, NamesEveryObjectAndColourBuffer)
{
    for (GLuint obj = 0; obj < NumObjects; ++obj) {
        EXPECT_NE(VAOs[obj], 0u);
        for (GLuint slot = 0; slot < NumObjBuffers; ++slot)
            EXPECT_NE(ObjBuffers[obj][slot], 0u) << "object " << obj << " slot " << slot;
        // The two spare slots are named but never bound, so GL has not yet
        // made buffers of them.
        EXPECT_EQ(glIsBuffer(ObjBuffers[obj][1]), GL_FALSE);
        EXPECT_EQ(glIsBuffer(ObjBuffers[obj][2]), GL_FALSE);
    }
    // A generated name becomes a buffer object once it is bound, so GL_TRUE shows that a builder
    // has bound it.
    for (GLuint color = 0; color < NumColorBuffers; ++color)
        EXPECT_EQ(glIsBuffer(ColorBuffers[color]), GL_TRUE) << "colour buffer " << color;
}

TEST_F(BuildersTest, SquareIsTwoCounterClockwiseTrianglesWithThreeColourSets)
{
    EXPECT_EQ(numVertices[Square], 6);
    // Triples (0, 1, 2) and (0, 2, 3) of the corners (1, 1) (-1, 1) (-1, -1) (1, -1).
    expect_positions(Square, {{1, 1}, {-1, 1}, {-1, -1}, {1, 1}, {-1, -1}, {1, -1}}, 48);
    // Colours follow the corner order 0, 1, 2, 0, 2, 3: blue for the upper corners 0 and 1, white
    // for the lower 2 and 3. Six vertices of 16 bytes make 96.
    expect_colors(SkyColors, {Blue, Blue, White, Blue, White, White}, 96);
    expect_colors(GrassColors, {DarkGreen, DarkGreen, Green, DarkGreen, Green, Green}, 96);
    expect_colors(MillColors, {Brown, Brown, Brown, Brown, Brown, Brown}, 96);
}

TEST_F(BuildersTest, TriangleHasItsRightAngleAtTheWhiteBladeCorner)
{
    EXPECT_EQ(numVertices[Triangle], 3);
    expect_positions(Triangle, {{1, 1}, {-1, 1}, {-1, -1}}, 24);
    expect_colors(RoofColors, {Red, Red, Red}, 48);
    // White is the second vertex, (-1, 1), where the two legs meet.
    expect_colors(BladeColors, {Blue, White, Blue}, 48);
}

TEST_F(BuildersTest, SunIsAClosedFanOfOneDegreeSteps)
{
    // One centre plus rim points for 0 to 360 degrees inclusive: 1 + 361 = 362, the last closing
    // the circle.
    ASSERT_EQ(numVertices[Sun], 362);
    GLint bytes = 0;
    GLint usage = 0;
    const auto rim = read_back<Xy>(ObjBuffers[Sun][PosBuffer], &bytes, &usage);
    EXPECT_EQ(bytes, 2896);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    ASSERT_EQ(rim.size(), 362u);
    EXPECT_EQ(rim[0].x, 0.0f);
    EXPECT_EQ(rim[0].y, 0.0f);
    EXPECT_EQ(rim[1].x, 1.0f);
    EXPECT_EQ(rim[1].y, 0.0f);
    EXPECT_EQ(rim[361].x, 1.0f);
    // The sine of a full turn computed in double is about -2.4e-16; in float it would be near
    // 1.7e-7 and fail here.
    EXPECT_LT(std::fabs(rim[361].y), 1e-15f);
    for (int v = 1; v <= 361; ++v) {
        const double a = (v - 1) * M_PI / 180.0;
        // Vertex 91 stands at 90 degrees, so near (0, 1). The tolerance leaves room for rounding
        // to float.
        EXPECT_NEAR(rim[static_cast<size_t>(v)].x, std::cos(a), 1e-7) << "vertex " << v;
        EXPECT_NEAR(rim[static_cast<size_t>(v)].y, std::sin(a), 1e-7) << "vertex " << v;
    }
    std::vector<Rgba> colours(362, Yellow);
    colours[0] = White;
    expect_colors(SunColors, colours, 5792);
}

TEST_F(BuildersTest, RebuildingTheSquareUnderAnotherIdRefillsTheSquaresColours)
{
    // The colour ids a builder fills are its own, whatever object it builds.
    // Blank the sky's buffer first, so that only a refill can restore it.
    const GLuint sky_before = ColorBuffers[SkyColors];
    const std::vector<Rgba> blank(6, Rgba{0, 0, 0, 0});
    glBindBuffer(GL_ARRAY_BUFFER, ColorBuffers[SkyColors]);
    glBufferData(GL_ARRAY_BUFFER, 96, blank.data(), GL_STATIC_DRAW);
    build_square(Sun);
    EXPECT_EQ(numVertices[Sun], 6);
    // An unchanged name shows the refill went into the existing buffer.
    EXPECT_EQ(ColorBuffers[SkyColors], sky_before);
    expect_colors(SkyColors, {Blue, Blue, White, Blue, White, White}, 96);
    build_sun(Sun); // put the sun back for the other tests
    EXPECT_EQ(numVertices[Sun], 362);
}

} // namespace
