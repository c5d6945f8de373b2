// The Windows build: what the zip holds and what the .exe links against,
// then the program from the zip under Wine on a private Xvfb (its lines,
// window, picture, controls, messages and exit statuses, as on Linux, with
// Windows' CR LF line ends), and the installer: a silent install, a start
// from its Start-menu shortcut and a silent uninstall that leaves nothing.
#include "e2e/harness.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/wine.h"
#include "support/xfwm4.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProgramTest;

// The zip unpacked into dir; returns the folder it holds.
std::string unpack_zip(const std::string& dir)
{
    return support::unpack_windows_zip(MARVOLA_WINDOWS_ZIP, dir);
}

// Every file and folder below dir, as paths relative to it.
std::set<std::string> tree(const fs::path& dir)
{
    std::set<std::string> paths;
    if (fs::exists(dir))
        std::transform(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator(),
                       std::inserter(paths, paths.end()), [&](const fs::directory_entry& entry) {
                           return entry.path().lexically_relative(dir).string();
                       });
    return paths;
}

struct BuildTest : ::testing::Test {
    support::ScratchDir scratch{"windows-build"};
};

// Text as Notepad shows it: every line ended by CR LF.
std::string with_windows_line_ends(const std::string& text)
{
    return std::regex_replace(text, std::regex("\n"), "\r\n");
}

TEST_F(BuildTest, TheZipHoldsTheProgramInBinAndTheShaderPairOneLevelUp)
{
    const std::string folder = unpack_zip(scratch.path);
    EXPECT_EQ(tree(folder),
              (std::set<std::string>{"bin", "bin/MarvolaSol.exe", "trans.frag", "trans.vert",
                                     "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"}));
    for (const char* shader : {"trans.vert", "trans.frag"})
        EXPECT_EQ(support::read_file(folder + "/" + shader),
                  support::read_file(support::source_dir() + "/" + shader))
            << shader;
    EXPECT_EQ(support::read_file(folder + "/LICENSE.txt"),
              with_windows_line_ends(support::read_file(support::source_dir() + "/LICENSE")));
    // The README a user opens first: Windows' line ends, the keys, where the
    // shaders are read from, the licence.
    const std::string readme = support::read_file(folder + "/README.txt");
    EXPECT_FALSE(std::regex_search(readme, std::regex("[^\r]\n"))) << "a line without CR LF";
    for (const char* said : {"Space", "Escape", "Left mouse button", R"(..\trans.vert)",
                             "(../trans.vert)", "could not load the OpenGL entry point",
                             "Shader linking failed", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
        EXPECT_NE(readme.find(said), std::string::npos) << said;
}

// Linked statically: no DLL has to be shipped beside it, and it runs on any
// 64-bit Windows as it is; a GUI program.
TEST_F(BuildTest, TheProgramIsA64BitExeThatImportsOnlyWindowsOwnDlls)
{
    const std::string exe = unpack_zip(scratch.path) + "/bin/MarvolaSol.exe";
    const support::ToolRun dump =
        support::run_tool({"x86_64-w64-mingw32-objdump", "-p", exe}, scratch.path);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("file format pei-x86-64"), std::string::npos);
    std::set<std::string> imports;
    const std::regex dll_name("DLL Name: (\\S+)");
    for (auto match = std::sregex_iterator(dump.out.begin(), dump.out.end(), dll_name);
         match != std::sregex_iterator(); ++match)
        imports.insert((*match)[1]);
    EXPECT_EQ(imports, (std::set<std::string>{"GDI32.dll", "KERNEL32.dll", "msvcrt.dll",
                                              "OPENGL32.dll", "SHELL32.dll", "USER32.dll"}));
    EXPECT_NE(dump.out.find("symbols stripped"), std::string::npos) << "stripped, as shipped";
    // A GUI program: started from Explorer or the Start menu, no console
    // window opens beside it.
    EXPECT_NE(dump.out.find("(Windows GUI)"), std::string::npos) << "its subsystem";
}

// The version a Windows file's properties show: the numbers of its
// VS_FIXEDFILEINFO (found by its signature) as "major.minor.patch.build",
// and whether the text "ProductVersion" is followed by the given text, both
// as the resource holds them (UTF-16).
struct FileVersion {
    std::string file, product;
    bool product_text_found;
};

std::string utf16(const std::string& text)
{
    std::string wide;
    for (const char c : text)
        wide += std::string{c, '\0'};
    return wide;
}

FileVersion version_of(const std::string& path, const std::string& product_text)
{
    const std::string bytes = support::read_file(path);
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    const size_t at = bytes.find(signature);
    if (at == std::string::npos || at + 24 > bytes.size())
        return {"", "", false};
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + offset + i]);
        return value;
    };
    auto dotted = [](uint32_t high, uint32_t low) {
        return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
               std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    };
    const std::string key = utf16("ProductVersion");
    const size_t text = bytes.find(key, at);
    // The value follows its key's NUL, aligned to four bytes.
    const bool found = text != std::string::npos &&
                       bytes.find(utf16(product_text), text + key.size()) < text + key.size() + 8;
    return {dotted(word(8), word(12)), dotted(word(16), word(20)), found};
}

// The program's file properties and the installer's carry the project's
// version, in the numbers Windows compares and as text.
TEST_F(BuildTest, TheProgramAndTheInstallerCarryTheProjectsVersion)
{
    const std::string numbers = std::string(MARVOLA_VERSION) + ".0";
    const std::string exe = unpack_zip(scratch.path) + "/bin/MarvolaSol.exe";
    for (const std::string& file : {exe, std::string(MARVOLA_WINDOWS_INSTALLER)}) {
        const FileVersion version = version_of(file, MARVOLA_VERSION);
        EXPECT_EQ(version.file, numbers) << file;
        EXPECT_EQ(version.product, numbers) << file;
        EXPECT_TRUE(version.product_text_found) << file << ": ProductVersion " << MARVOLA_VERSION;
    }
}

// A Wine session of the test's own, beside its private X server.
struct WineTest : ProgramTest {
    support::WineSession wine;
    // Wine opens files in its server: for a file of mode 000 to be
    // unreadable to the program, the server too must run without root's
    // read override.
    bool server_without_read_override = false;

    void SetUp() override
    {
        if (const std::string missing = support::wine_missing(); !missing.empty())
            GTEST_SKIP() << missing;
        ProgramTest::SetUp();
        wine =
            support::start_wine(support::suite_wine_prefix(), root, server_without_read_override);
    }
    void TearDown() override
    {
        support::end_wine(wine);
        ProgramTest::TearDown();
    }
};

// A frame against the reference picture at blade angle 0, on every pixel
// away from the outlines; the frame is saved beside the scratch files.
void expect_the_first_frame(const picture::Comparison& frame, const std::string& saved)
{
    EXPECT_LE(frame.worst, picture::Tolerance)
        << picture::worst_pixel(frame) << "; picture " << saved;
}

// The program from the unpacked zip, started by wine in its bin folder.
struct WineProgramTest : WineTest {
    std::string folder; // the zip's folder: bin/ and the shader pair

    void SetUp() override
    {
        WineTest::SetUp();
        if (!IsSkipped())
            folder = unpack_zip(root);
    }
    [[nodiscard]] support::Launch program(support::Launch launch = {}) const
    {
        const support::Launch wine_program =
            support::wine_launch(wine, {folder + "/bin/MarvolaSol.exe"});
        launch.argv = wine_program.argv;
        launch.at_suite_priority = wine_program.at_suite_priority;
        launch.cwd = folder + "/bin";
        // The session's settings first, so that a test's own win.
        launch.env.insert(launch.env.begin(), wine_program.env.begin(), wine_program.env.end());
        return launch;
    }
};

// Whatever reads it through a pipe gets the lines while the window is up.
// (Its lines, first frame, controls and a close request are checked with
// every other window system's, in tests/systems.)
TEST_F(WineProgramTest, StartUpLinesReachAPipeWhileTheWindowIsOpen)
{
    support::Launch piped;
    piped.stdout_to_pipe = true;
    start_program(program(piped));
    const std::string lines = support::read_lines(child.out_pipe, 3, 10.0);
    EXPECT_TRUE(e2e::are_the_start_up_lines(lines, "\r\n")) << "read so far: " << lines;
    ASSERT_LT(support::wait_exit(child, 0.0), 0) << "the window is still open";
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
}

// A GUI program's standard error still reaches a pipe it is started with:
// the shader files' messages, as a reader of its output gets them (here
// the test's own pipe, read while the window is up: Wine's services, which
// the first program of a session starts, keep what they inherit open).
TEST_F(WineProgramTest, TheShaderFilesMessagesReachAPipeOnStandardError)
{
    ASSERT_EQ(unlink((folder + "/trans.vert").c_str()), 0);
    support::Launch piped;
    piped.stdout_to_pipe = true;
    support::Launch errors_piped = program(piped);
    std::vector<std::string> argv{"bash", "-c", "exec \"$@\" 2>&1 > /dev/null", "errors-piped"};
    argv.insert(argv.end(), errors_piped.argv.begin(), errors_piped.argv.end());
    errors_piped.argv = argv;
    start_program(errors_piped, false); // without a program nothing is drawn
    // Said once the window takes its keys (the shaders are read after).
    const std::string said = support::read_lines(child.out_pipe, 1, 20.0);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(said, "Shader reading failed:(../trans.vert) No such file or directory\r\n");
}

// Wine without an X display has no window system to give GLFW.
// No display of either kind: no X server named, and a runtime folder with no
// Wayland compositor in it (Wine 10 looks for one when DISPLAY is unset).
TEST_F(WineProgramTest, WithoutADisplayGlfwCannotStartAndItExitsOne)
{
    const std::string runtime = root + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    launch(program({{}, {}, {"XDG_RUNTIME_DIR=" + runtime}, {"DISPLAY", "WAYLAND_DISPLAY"}}));
    EXPECT_EQ(wait_for_exit(60.0), 1);
    EXPECT_EQ(err(), "ERROR: could not start GLFW3\r\nERROR: could not open window with GLFW3\r\n");
    EXPECT_EQ(out(), "");
}

// GLFW frees XInput as it ends, and Wine's XInput can then be unmapped
// under its own thread, which faults on the way out ("Unhandled page
// fault", the crash debugger) when the machine is busy. The program keeps
// the library to the end: Wine's loader log has it loaded, never unloaded.
TEST_F(WineProgramTest, KeepsXInputLoadedToTheEndSoNothingFaultsOnTheWayOut)
{
    start_program(program({{}, {}, {"WINEDEBUG=+loaddll"}}));
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    const std::string log = err();
    const std::string xinput = R"( L"C:\\windows\\system32\\xinput)";
    EXPECT_NE(log.find("Loaded" + xinput), std::string::npos) << log;
    EXPECT_EQ(log.find("Unloaded module" + xinput), std::string::npos) << log;
}

// A shader file that cannot be read is reported in the words the Linux
// build uses, and one too long to hold is refused unread; the window stays
// up and Escape exits 0.
struct BadShaderFileTest : WineProgramTest, ::testing::WithParamInterface<const char*> {
    BadShaderFileTest() { server_without_read_override = GetParam() == std::string("unreadable"); }
};

TEST_P(BadShaderFileTest, IsReportedAsOnLinuxAndTheWindowStaysUp)
{
    const std::string kind = GetParam();
    const std::string shader = folder + "/trans.vert";
    support::Launch launch;
    std::string why;
    if (kind == "missing") {
        unlink(shader.c_str());
        why = "No such file or directory";
    } else if (kind == "directory") {
        unlink(shader.c_str());
        mkdir(shader.c_str(), 0755);
        why = "not a regular file";
    } else if (kind == "too_large") {
        // Sparse: 3 GiB long, no space taken. Refused unread, as on Linux,
        // but sooner: Windows' ftell returns a 32-bit long, which cannot
        // hold the length.
        ASSERT_EQ(truncate(shader.c_str(), 3LL << 30), 0);
        why = "its length cannot be found";
    } else {
        chmod(shader.c_str(), 0);
        launch.without_read_override = true;
        why = "Permission denied";
    }
    start_program(program(launch), false); // without a program nothing is drawn
    support::sleep_seconds(0.3);
    ASSERT_LT(support::wait_exit(child, 0.0), 0) << "the program should keep running";
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "Shader reading failed:(../trans.vert) " + why + "\r\n");
    EXPECT_NE(out().find("OpenGL window successfully created\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ShaderFiles, BadShaderFileTest,
                         ::testing::Values("missing", "directory", "unreadable", "too_large"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The program from the zip on an X11 desktop with a window manager, Xfce's
// xfwm4, which Wine's windows are framed and minimized by as every other
// window is.
struct WineOnXfwm4Test : WineProgramTest {
    support::WindowManager xfwm4;

    void SetUp() override
    {
        if (const std::string missing =
                support::window_manager_unavailable(support::xfwm4_recipe());
            !missing.empty())
            GTEST_SKIP() << "xfwm4 cannot run here: " << missing;
        WineProgramTest::SetUp();
    }
    void TearDown() override
    {
        support::kill_child(child);
        support::stop_window_manager(xfwm4);
        WineProgramTest::TearDown();
    }

    // What the session's programs (the .exe's process, not Wine's own
    // services) have spent of a core over seconds_s from now.
    [[nodiscard]] double share_of_a_core(double seconds_s) const
    {
        const auto spent = [this] {
            const std::vector<support::TaggedProcess> programs = support::wine_programs(wine);
            return std::accumulate(programs.begin(), programs.end(), 0.0,
                                   [](double seconds, const support::TaggedProcess& process) {
                                       return seconds + support::cpu_seconds(process.pid);
                                   });
        };
        return support::share_of_a_core(spent, seconds_s);
    }
};

// Minimized, the Windows program draws nothing and spends next to nothing
// (it drew as fast as it could, over half a core here); restored, the
// blades stand where the clock says; the window manager's close while
// minimized ends it with 0.
TEST_F(WineOnXfwm4Test, MinimizedItSpendsLittleGoesOnByTheClockAndTheCloseEndsIt)
{
    start_server();
    xfwm4 = support::start_window_manager(dpy, x.display, root, support::xfwm4_recipe());
    launch(program());
    window = e2e::wait_for_window(dpy, child, &first_frame);
    support::tap_key(dpy, XK_space);
    const support::MinimizedAndRestored run = support::minimize_and_restore(
        dpy, x.display, window, root, [this] { return e2e::shoot_fresh(dpy, window); },
        [this](double seconds) { return share_of_a_core(seconds); });
    std::printf("minimized under Wine: %.1f %% of a core\n", run.share * 100);
    EXPECT_LT(run.share, 0.10) << "of a core, minimized";
    EXPECT_NEAR(picture::off_the_clock(run.before, run.after, support::TurnSpeed), 0.0, 15.0)
        << "the blades turned on while minimized, by the clock";
    support::wm_close(x.display, window, root);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "");
}

// The installer in a prefix of its own: silent install, the program from
// its Start-menu shortcut, silent uninstall.
struct InstallerTest : WineTest {
    // A Windows command run to its end, and then (unless it is to go on)
    // whatever it started.
    support::ToolRun run(const std::vector<std::string>& args, bool wait_for_what_it_started = true)
    {
        support::Launch wine_command = support::wine_launch(wine, args);
        // Given to every command: the first one starts Wine's desktop
        // process, which every window of the session goes through.
        wine_command.env.push_back("DISPLAY=" + x.display);
        support::ToolRun done = support::run_tool(wine_command.argv, root, wine_command.env, 60.0);
        if (wait_for_what_it_started) {
            EXPECT_TRUE(support::wait_for_wine_programs(wine, 30.0))
                << "still running after " << args.front();
        }
        return done;
    }
    [[nodiscard]] fs::path drive_c() const { return fs::path(wine.prefix) / "drive_c"; }
};

// The installed program, as Windows names it (and would title a console
// window of its own).
const char* const InstalledExe = R"(C:\Program Files\MarvolaSol\bin\MarvolaSol.exe)";
const char* const UninstallKey =
    R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MarvolaSol)";

TEST_F(InstallerTest, InstallsSilentlyStartsFromItsShortcutAndUninstallsLeavingNothing)
{
    const fs::path programs = drive_c() / "Program Files";
    const fs::path menu = drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs";
    const std::set<std::string> programs_before = tree(programs);
    const std::set<std::string> menu_before = tree(menu);
    start_server();

    ASSERT_EQ(run({MARVOLA_WINDOWS_INSTALLER, "/S"}).status, 0);
    const fs::path installed = programs / "MarvolaSol";
    for (const char* file : {"bin/MarvolaSol.exe", "trans.vert", "trans.frag", "README.txt",
                             "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "Uninstall.exe"})
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    const fs::path shortcut = menu / "MarvolaSol/MarvolaSol.lnk";
    ASSERT_TRUE(fs::is_regular_file(shortcut));
    const support::ToolRun entry = run({"reg", "query", UninstallKey});
    EXPECT_EQ(entry.status, 0);
    EXPECT_NE(entry.out.find("DisplayName    REG_SZ    MarvolaSol"), std::string::npos)
        << entry.out;
    EXPECT_NE(entry.out.find(R"(C:\Program Files\MarvolaSol\Uninstall.exe)"), std::string::npos)
        << entry.out;
    EXPECT_NE(entry.out.find(
                  R"(DisplayIcon    REG_SZ    C:\Program Files\MarvolaSol\bin\MarvolaSol.exe)"),
              std::string::npos)
        << entry.out;

    // Through the shortcut, as the Start menu starts it: the picture is
    // whole only if the program found its shaders from bin/.
    ASSERT_EQ(run({"start", "/unix", shortcut.string()}, false).status, 0);
    window = support::find_window(dpy, "Marvola 2022", 20.0);
    ASSERT_NE(window, 0u) << "no window from the shortcut";
    // A GUI program: no console window of its own beside the picture (a
    // console program's, which Wine puts where the picture is and keeps
    // above it, would be named for the program).
    EXPECT_EQ(support::find_window(dpy, InstalledExe, 3.0), 0u) << "a console window opened";
    first_frame = support::grab_first_frame(dpy, window, 20.0);
    expect_the_first_frame(picture::compare_with_reference(first_frame, 0.0),
                           save(first_frame, "first-frame"));
    // The picture clicked, as a user clicks it, for the keyboard.
    support::focus(dpy, window);
    support::mouse_button(dpy, window, 1, true);
    support::mouse_button(dpy, window, 1, false);
    support::sleep_seconds(0.3);
    support::tap_key(dpy, XK_Escape);
    EXPECT_TRUE(support::wait_for_wine_programs(wine, 30.0)) << "the program did not end";

    ASSERT_EQ(run({R"(C:\Program Files\MarvolaSol\Uninstall.exe)", "/S"}).status, 0);
    EXPECT_EQ(tree(programs), programs_before);
    EXPECT_EQ(tree(menu), menu_before);
    EXPECT_NE(run({"reg", "query", UninstallKey}).status, 0) << "the entry is still listed";
}

} // namespace
