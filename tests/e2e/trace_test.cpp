// The OpenGL call stream of a short real run, traced with apitrace: the
// start-up order, the shape of every frame, and the matrices of the first
// frame against placements derived from the scene's footprints.
#include "e2e/harness.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using e2e::ProgramTest;

struct Call {
    std::string name;
    std::string line;
};

bool has(const Call& call, const std::string& text)
{
    return call.line.find(text) != std::string::npos;
}

std::vector<Call> read_calls(const std::string& dump_path)
{
    std::vector<Call> calls;
    std::ifstream in(dump_path);
    const std::regex call_line(R"(^\d+ (\w+)\()");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        // Lines apitrace adds itself are marked "// fake".
        if (std::regex_search(line, m, call_line) && line.find("// fake") == std::string::npos)
            calls.push_back({m[1], line});
    return calls;
}

std::vector<float> matrix_of(const Call& upload)
{
    std::vector<float> values;
    const size_t open = upload.line.find("value = {");
    std::istringstream in(upload.line.substr(open + 9));
    float v = 0;
    char separator = 0;
    while (values.size() < 16 && in >> v) {
        values.push_back(v);
        in >> separator;
    }
    return values;
}

// Column-major model matrix of the affine map that takes the mesh corners
// (1, 1), (-1, 1) and (-1, -1) to p, q and r.
std::vector<float> placement(double px, double py, double qx, double qy, double rx, double ry)
{
    const double c0x = (px - qx) / 2, c0y = (py - qy) / 2; // image of (1, 0)
    const double c1x = (qx - rx) / 2, c1y = (qy - ry) / 2; // image of (0, 1)
    const double bx = qx + c0x - c1x, by = qy + c0y - c1y; // image of the origin
    return {float(c0x), float(c0y), 0, 0, float(c1x), float(c1y), 0, 0,
            0,          0,          1, 0, float(bx),  float(by),  0, 1};
}

// The rectangle from (x0, y0) to (x1, y1): the square's (1, 1), (-1, 1), (-1, -1) corners.
std::vector<float> rectangle(double x0, double y0, double x1, double y1)
{
    return placement(x1, y1, x0, y1, x0, y0);
}

std::vector<float> blade(double degrees)
{
    const double a = degrees * M_PI / 180.0;
    const double hx = 0, hy = 0.2;
    const double ox = 0.3 * std::sin(a), oy = -0.3 * std::cos(a);
    const double wx = 0.05 * std::cos(a), wy = 0.05 * std::sin(a);
    return placement(hx + ox + wx, hy + oy + wy, hx, hy, hx + ox - wx, hy + oy - wy);
}

// apitrace's GLX tracer, where `apitrace trace` finds it: preloaded straight
// into the program, so that the program stays the test's own child.
std::string tracer()
{
    const std::string apitrace = support::find_on_path("apitrace");
    if (apitrace.empty())
        return "glxtrace.so";
    return apitrace.substr(0, apitrace.rfind('/')) + "/../$LIB/apitrace/wrappers/glxtrace.so";
}

struct TraceTest : ProgramTest {
    std::vector<Call> calls;

    void SetUp() override
    {
        ProgramTest::SetUp();
        const std::string trace = root + "/run.trace";
        // LD_PRELOAD splits at spaces, so the helper goes in by a copy in
        // the scratch folder, whatever the build folder's name.
        const std::string helper = root + "/glfw_to_libgl.so";
        std::filesystem::copy_file(MARVOLA_GLFW_TO_LIBGL, helper);
        start_program({{}, "", {"LD_PRELOAD=" + helper + ":" + tracer(), "TRACE_FILE=" + trace}});
        support::sleep_seconds(0.5);
        support::tap_key(dpy, XK_Escape);
        ASSERT_EQ(wait_for_exit(60.0), 0) << err();

        support::Child dump =
            support::spawn({{"apitrace", "dump", "--color=never", trace}, root}, root);
        ASSERT_EQ(support::wait_exit(dump, 120.0), 0);
        calls = read_calls(dump.out_path);
        // GLFW clears and presents a new window once before the program runs;
        // the program's own calls start with its vertex arrays.
        const auto first = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
            return c.name == "glGenVertexArrays";
        });
        ASSERT_NE(first, calls.end());
        calls.erase(calls.begin(), first);
    }

    // The calls of each complete frame, ending with its swap.
    [[nodiscard]] std::vector<std::vector<Call>> frames() const
    {
        std::vector<std::vector<Call>> result;
        std::vector<Call> current;
        bool started = false;
        for (const Call& c : calls) {
            if (c.name == "glClear")
                started = true;
            if (!started)
                continue;
            current.push_back(c);
            if (c.name == "glXSwapBuffers") {
                if (!has(c, "// incomplete"))
                    result.push_back(current);
                current.clear();
            }
        }
        return result;
    }
};

TEST_F(TraceTest, StartUpBuildsTheMeshesThenTheProgram)
{
    std::vector<std::string> expected = {
        "glGenVertexArrays(n = 3,", "glGenBuffers(n = 6,",
        // square
        "glBindVertexArray(", "glGenBuffers(n = 3,", "glBindBuffer(", "size = 48,", "glBindBuffer(",
        "size = 96,", "glBindBuffer(", "size = 96,", "glBindBuffer(", "size = 96,",
        // triangle
        "glBindVertexArray(", "glGenBuffers(n = 3,", "glBindBuffer(", "size = 24,", "glBindBuffer(",
        "size = 48,", "glBindBuffer(", "size = 48,",
        // sun
        "glBindVertexArray(", "glGenBuffers(n = 3,", "glBindBuffer(", "size = 2896,",
        "glBindBuffer(", "size = 5792,",
        // program
        "glCreateProgram(", "glCreateShader(type = GL_VERTEX_SHADER)"};
    ASSERT_GE(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(has(calls[i], expected[i])) << "call " << i << ": " << calls[i].line;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (calls[i].name == "glBufferData") {
            EXPECT_TRUE(has(calls[i], "usage = GL_STATIC_DRAW")) << calls[i].line;
        }
    }

    const auto clear =
        std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.name == "glClear"; });
    ASSERT_GE(clear - calls.begin(), 3);
    EXPECT_TRUE(has(*(clear - 3), "glGetAttribLocation(") && has(*(clear - 3), "\"vPosition\""));
    EXPECT_TRUE(has(*(clear - 2), "glGetAttribLocation(") && has(*(clear - 2), "\"vColor\""));
    EXPECT_TRUE(has(*(clear - 1), "glGetUniformLocation(") &&
                has(*(clear - 1), "\"model_matrix\""));
}

TEST_F(TraceTest, EveryFrameIsOneClearEightDrawsAFlushAndASwap)
{
    const std::vector<std::vector<Call>> all = frames();
    ASSERT_GE(all.size(), 3u) << "a run of half a second draws a few frames";
    const char* draw_calls[] = {
        "glUseProgram", "glUniformMatrix4fv",    "glBindVertexArray",
        "glBindBuffer", "glVertexAttribPointer", "glEnableVertexAttribArray",
        "glBindBuffer", "glVertexAttribPointer", "glEnableVertexAttribArray",
        "glDrawArrays"};
    const char* draws[] = {"mode = GL_TRIANGLES, first = 0, count = 6",
                           "mode = GL_TRIANGLES, first = 0, count = 6",
                           "mode = GL_TRIANGLES, first = 0, count = 6",
                           "mode = GL_TRIANGLES, first = 0, count = 3",
                           "mode = GL_TRIANGLES, first = 0, count = 3",
                           "mode = GL_TRIANGLES, first = 0, count = 3",
                           "mode = GL_TRIANGLES, first = 0, count = 3",
                           "mode = GL_TRIANGLE_FAN, first = 0, count = 362"};
    for (size_t f = 0; f < all.size(); ++f) {
        const std::vector<Call>& frame = all[f];
        ASSERT_EQ(frame.size(), 1 + 8 * 10 + 2) << "frame " << f;
        EXPECT_TRUE(has(frame[0], "glClear(mask = GL_COLOR_BUFFER_BIT)")) << frame[0].line;
        for (size_t d = 0; d < 8; ++d) {
            for (size_t k = 0; k < 10; ++k)
                ASSERT_EQ(frame[1 + 10 * d + k].name, draw_calls[k])
                    << "frame " << f << ", draw " << d << ", call " << k;
            EXPECT_TRUE(has(frame[10 + 10 * d], draws[d])) << frame[10 + 10 * d].line;
            EXPECT_TRUE(has(frame[2 + 10 * d], "count = 1, transpose = GL_FALSE"));
        }
        EXPECT_EQ(frame[81].name, "glFlush");
        EXPECT_EQ(frame[82].name, "glXSwapBuffers");
    }
}

TEST_F(TraceTest, FirstFrameUploadsTheScenesPlacementsAtAngleZero)
{
    const std::vector<std::vector<Call>> all = frames();
    ASSERT_FALSE(all.empty());
    const std::vector<Call>& frame = all.front();
    // From the footprints: sky, grass and body rectangles; the roof's
    // corners (0.3, -0.1), (0, 0.2), (-0.3, -0.1); the blades from the hub
    // (0, 0.2) at 0, 120 and 240 degrees; the sun a square of 0.15 about
    // (-0.5, 0.5).
    const std::vector<std::vector<float>> expected = {rectangle(-1, -0.5, 1, 1),
                                                      rectangle(-1, -1, 1, -0.5),
                                                      rectangle(-0.25, -0.6, 0.25, -0.1),
                                                      placement(0.3, -0.1, 0, 0.2, -0.3, -0.1),
                                                      blade(0),
                                                      blade(120),
                                                      blade(240),
                                                      rectangle(-0.65, 0.35, -0.35, 0.65)};
    for (size_t d = 0; d < 8; ++d) {
        const std::vector<float> got = matrix_of(frame[2 + 10 * d]);
        ASSERT_EQ(got.size(), 16u) << frame[2 + 10 * d].line;
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(got[i], expected[d][i], 2e-6) << "draw " << d << ", float " << i;
    }
}

} // namespace
