// Hostile inputs and faults around the real program: bad shader files, a
// weak OpenGL driver, an X server that dies, floods of input. Nothing may
// crash, hang, leak memory or end with the wrong status.
#include "e2e/harness.h"

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2e::ProgramTest;
using picture::Motion;

// Peak resident memory of a running process, in KiB.
long peak_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

const char* const BrokenGlsl = "#version 410 core\nvoid main() { not glsl at all }\n";
const char* const NoMainFragment =
    "#version 410 core\nout vec4 fColor;\nvoid paint() { fColor = vec4(1.0); }\n";

enum class Setup { Missing, Directory, Fifo, FifoWithWriter, Contents, Sparse, Unreadable };

struct ShaderCase {
    const char* what;
    const char* file; // which of the pair is bad
    Setup setup;
    std::string contents;
    std::string stderr_prefix; // what the program writes, up to the driver's log
    bool whole_line;           // stderr_prefix is the whole of stderr
};

void PrintTo(const ShaderCase& c, std::ostream* os)
{
    *os << c.what;
}

// Why a file of mode 000 can still be read by a child started without the
// read override, or empty when it cannot: the precondition of the unreadable
// case, checked rather than assumed.
std::string readable_anyway(const std::string& path, const std::string& scratch)
{
    support::Launch cat{{"sh", "-c", R"(exec cat -- "$0" > /dev/null)", path}, scratch};
    cat.without_read_override = true;
    support::Child probe = support::spawn(cat, scratch);
    switch (support::wait_exit(probe, 20.0)) {
    case 0:
        return "a file of mode 000 stays readable here (a file system that ignores modes?)";
    case support::NoCapabilityDrop:
        return "cannot give up root's read override here (no CAP_SETPCAP)";
    default:
        return "";
    }
}

class BadShaderTest : public ProgramTest, public ::testing::WithParamInterface<ShaderCase> {};

TEST_P(BadShaderTest, IsReportedAndTheProgramRunsUntilEscape)
{
    const ShaderCase& c = GetParam();
    const std::string path = root + "/" + c.file;
    const std::string good = support::read_file(path);
    unlink(path.c_str());
    support::Launch launch;
    switch (c.setup) {
    case Setup::Missing:
        break;
    case Setup::Directory:
        mkdir(path.c_str(), 0755);
        break;
    case Setup::Fifo:
        mkfifo(path.c_str(), 0644);
        break;
    case Setup::FifoWithWriter:
        mkfifo(path.c_str(), 0644);
        helpers.add({{"sh", "-c", R"(printf '%s' "$0" > "$1")", good, path}, root}, root);
        break;
    case Setup::Contents:
        write_shader(c.file, c.contents);
        break;
    case Setup::Sparse: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(fd, 3LL << 30), 0); // 3 GiB of nothing
        close(fd);
        break;
    }
    case Setup::Unreadable:
        write_shader(c.file, good);
        chmod(path.c_str(), 0);
        // Root reads a file of mode 000 unless it gives up the override.
        launch.without_read_override = true;
        if (const std::string why = readable_anyway(path, root); !why.empty())
            GTEST_SKIP() << why;
        break;
    }

    start_program(launch, false);
    support::sleep_seconds(0.3);
    EXPECT_LT(support::wait_exit(child, 0.0), 0) << "the program must keep running";
    const long peak = peak_kib(child.pid);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);

    const std::string e = err();
    if (c.whole_line)
        EXPECT_EQ(e, c.stderr_prefix);
    else {
        EXPECT_EQ(e.rfind(c.stderr_prefix, 0), 0u) << e;
        EXPECT_EQ(e.back(), '\n');
        EXPECT_EQ(e.find('\n'), e.size() - 1 - (e.size() > 1 && e[e.size() - 2] == '\n'))
            << "one message: " << e;
    }
    EXPECT_NE(out().find("OpenGL window successfully created\n"), std::string::npos);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 512 * 1024) << "peak resident memory in KiB";
    std::printf("%s: exit 0, peak %ld KiB, stderr: %s", c.what, peak, e.c_str());
}

const char* const Unreadable = "Shader reading failed:(../trans.vert) ";

INSTANTIATE_TEST_SUITE_P(
    ShaderFiles, BadShaderTest,
    ::testing::Values(ShaderCase{"missing", "trans.vert", Setup::Missing, "",
                                 std::string(Unreadable) + "No such file or directory\n", true},
                      ShaderCase{"directory", "trans.vert", Setup::Directory, "",
                                 std::string(Unreadable) + "not a regular file\n", true},
                      ShaderCase{"fifo without writer", "trans.vert", Setup::Fifo, "",
                                 std::string(Unreadable) + "not a regular file\n", true},
                      ShaderCase{"fifo with writer", "trans.vert", Setup::FifoWithWriter, "",
                                 std::string(Unreadable) + "not a regular file\n", true},
                      ShaderCase{"sparse 3 GiB", "trans.vert", Setup::Sparse, "",
                                 std::string(Unreadable) + "file too large\n", true},
                      ShaderCase{"unreadable", "trans.vert", Setup::Unreadable, "",
                                 std::string(Unreadable) + "Permission denied\n", true},
                      ShaderCase{"empty", "trans.vert", Setup::Contents, "",
                                 "Shader compilation failed:(../trans.vert) ", false},
                      ShaderCase{"invalid vertex glsl", "trans.vert", Setup::Contents, BrokenGlsl,
                                 "Shader compilation failed:(../trans.vert) ", false},
                      ShaderCase{"invalid fragment glsl", "trans.frag", Setup::Contents, BrokenGlsl,
                                 "Shader compilation failed:(../trans.frag) ", false},
                      ShaderCase{"no link", "trans.frag", Setup::Contents, NoMainFragment,
                                 "Shader linking failed: ", false}),
    [](const ::testing::TestParamInfo<ShaderCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ProgramTest, NulInsideAShaderEndsItsTextAndTheSceneDraws)
{
    write_shader("trans.vert", support::read_file(support::source_dir() + "/trans.vert") +
                                   std::string(1, '\0') + "not glsl");
    start_program();
    const support::Image& frame = first_frame;
    EXPECT_EQ(frame.at(320, 330), 0x8A4512u) << "the mill body is brown";
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "");
}

TEST_F(ProgramTest, DriverWithoutFourOneFallsBackAndReportsTheShader)
{
    start_program({{},
                   "",
                   {"MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330",
                    "MESA_SHADER_CACHE_DISABLE=true"}},
                  false);
    support::sleep_seconds(0.3);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_NE(out().find("OpenGL version supported 3.3"), std::string::npos) << out();
    EXPECT_EQ(err().rfind("Shader compilation failed:(../trans.vert) ", 0), 0u) << err();
}

TEST_F(ProgramTest, DyingXServerEndsTheProgramPromptly)
{
    start_program();
    support::tap_key(dpy, XK_space);
    XCloseDisplay(dpy);
    dpy = nullptr;
    kill(x.pid, SIGKILL);
    const int status = wait_for_exit(10.0);
    EXPECT_GE(status, 0) << "still running ten seconds after its X server died";
    EXPECT_NE(status, 0);
    support::stop_xvfb(x);
}

// Press and release pairs. Each event is processed by the server before the
// next is sent (XSync), and key events are spaced just over a millisecond
// apart: GLFW drops a press stamped with the same time as the previous press.
void flood(Display* dpy, bool keys, int count)
{
    const KeyCode space = XKeysymToKeycode(dpy, XK_space);
    for (int i = 0; i < count; ++i)
        for (const bool press : {true, false}) {
            if (keys)
                XTestFakeKeyEvent(dpy, space, press ? True : False, 0);
            else
                XTestFakeButtonEvent(dpy, 1, press ? True : False, 0);
            XSync(dpy, False);
            if (keys)
                support::sleep_seconds(0.0011);
        }
}

TEST_F(ProgramTest, FloodsOfAnEvenCountChangeNothing)
{
    start_program();
    flood(dpy, true, 1000);
    flood(dpy, false, 1000);
    EXPECT_NEAR(measure_speed(Motion::Still, 0.4), 0.0, 1.0) << "still, as before the floods";
    // Still drawing, still answering: one more release starts them forward
    // (measured once they are seen to move: a program far below a busy
    // machine's other work may not draw for a while).
    support::tap_key(dpy, XK_space);
    EXPECT_NEAR(measure_speed(Motion::CounterClockwise, 1.6), support::TurnSpeed,
                support::SpeedSlack);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
}

} // namespace
