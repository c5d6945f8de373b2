// Start-up and shut-down of the real program: what it prints, its exit
// status, and what a missing display, GLX or shader file does to it.
#include "e2e/harness.h"

#include <csignal>
#include <unistd.h>

namespace {

using e2e::are_the_start_up_lines;
using e2e::ProgramTest;

TEST_F(ProgramTest, NormalStartPrintsThreeLinesAndEscapeExitsZero)
{
    // From the build directory, as users start it: the shader pair is the
    // repository's own, one level up.
    const std::string program = support::program_path();
    start_program({{}, program.substr(0, program.rfind('/'))});
    support::tap_key(dpy, XK_Escape);
    ASSERT_EQ(wait_for_exit(), 0);
    EXPECT_TRUE(are_the_start_up_lines(out())) << out();
    EXPECT_EQ(err(), "");
}

// Whatever reads the program through a pipe (a launcher, a session log, tee)
// gets the three lines while the window is up, before any input.
TEST_F(ProgramTest, StartUpLinesReachAPipeWhileTheWindowIsOpen)
{
    support::Launch piped;
    piped.stdout_to_pipe = true;
    start_program(piped);
    const std::string lines = support::read_lines(child.out_pipe, 3, 10.0);
    EXPECT_TRUE(are_the_start_up_lines(lines)) << "read so far: " << lines;
    ASSERT_LT(support::wait_exit(child, 0.0), 0) << "the window is still open";
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
}

// A log file keeps the lines when the program is ended by a signal.
TEST_F(ProgramTest, StartUpLinesSurviveTermination)
{
    start_program();
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_for_exit(), 128 + SIGTERM);
    EXPECT_TRUE(are_the_start_up_lines(out())) << out();
}

// The desktop ties the window to the installed program's entry (its icon in
// the dock, the window switcher) by the window's class.
TEST_F(ProgramTest, TheWindowsClassIsTheOneTheDesktopEntryNames)
{
    start_program();
    ASSERT_NE(support::desktop_entry_window_class(), "");
    EXPECT_EQ(support::window_class(dpy, window), support::desktop_entry_window_class());
}

TEST_F(ProgramTest, WindowSystemCloseRequestExitsZero)
{
    start_program();
    support::request_close(dpy, window);
    EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(ProgramTest, NoDisplayReportsBothFailuresAndExitsOne)
{
    launch({{}, {}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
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

// Some launchers and session managers start programs with a standard stream
// closed. Nothing the program prints may then land in the X connection,
// which would take the free descriptor: the window opens, answers Escape,
// and the program exits 0.
struct ClosedStreamTest : ProgramTest, ::testing::WithParamInterface<int> {};

TEST_P(ClosedStreamTest, TheWindowOpensAndEscapeExitsZero)
{
    support::Launch closed;
    closed.closed_fds = {GetParam()};
    start_program(closed);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
}

std::string stream_name(const ::testing::TestParamInfo<int>& info)
{
    const char* const names[] = {"stdin", "stdout", "stderr"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(StandardStreams, ClosedStreamTest, ::testing::Values(0, 1, 2),
                         stream_name);

} // namespace
