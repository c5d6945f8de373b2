// Start-up and shut-down of the real program: what it prints, its exit
// status, and what a missing display, GLX or shader file does to it.
#include "e2e/harness.h"

#include <regex>
#include <unistd.h>

namespace {

using e2e::ProgramTest;

TEST_F(ProgramTest, NormalStartPrintsThreeLinesAndEscapeExitsZero)
{
    // From the build directory, as users start it: the shader pair is the
    // repository's own, one level up.
    const std::string program = support::program_path();
    start_program({{}, program.substr(0, program.rfind('/')), {}, {}, 0});
    support::tap_key(dpy, XK_Escape);
    ASSERT_EQ(wait_for_exit(), 0);
    const std::regex three_lines("Renderer: [^\n]+\n"
                                 "OpenGL version supported [^\n]+\n"
                                 "OpenGL window successfully created\n");
    EXPECT_TRUE(std::regex_match(out(), three_lines)) << out();
    EXPECT_EQ(err(), "");
}

TEST_F(ProgramTest, WindowIsSixFortyByFourEighty)
{
    start_program();
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(dpy, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
}

TEST_F(ProgramTest, WindowSystemCloseRequestExitsZero)
{
    start_program();
    support::request_close(dpy, window);
    EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(ProgramTest, NoDisplayReportsBothFailuresAndExitsOne)
{
    launch({{}, {}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}, 0});
    EXPECT_EQ(wait_for_exit(), 1);
    EXPECT_EQ(err(), "ERROR: could not start GLFW3\nERROR: could not open window with GLFW3\n");
    EXPECT_EQ(out(), "");
}

TEST_F(ProgramTest, ServerWithoutGlxReportsNoWindowAndExitsOne)
{
    start_server({"-extension", "GLX"});
    launch();
    EXPECT_EQ(wait_for_exit(), 1);
    EXPECT_EQ(err(), "ERROR: could not open window with GLFW3\n");
    EXPECT_EQ(out(), "");
}

TEST_F(ProgramTest, MissingVertexShaderIsReportedAndTheWindowStillRuns)
{
    unlink((root + "/trans.vert").c_str());
    start_program({}, false); // without a program nothing is drawn
    support::sleep_seconds(0.3);
    ASSERT_LT(support::wait_exit(child, 0.0), 0) << "the program should keep running";
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "Shader reading failed:(../trans.vert) No such file or directory\n");
    EXPECT_NE(out().find("OpenGL window successfully created\n"), std::string::npos);
}

} // namespace
