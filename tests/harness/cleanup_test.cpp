// The suite's own promise: a test that fails to start fails at once and
// cleanly, and every process a test starts ends with the test process,
// however that ends. Test runs are told apart by a tag in their environment,
// which every process they start inherits.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/browser.h"
#include "support/process.h"
#include "support/wine.h"

namespace {

using Process = support::TaggedProcess;

std::vector<Process> tagged(const std::string& tag)
{
    return support::processes_with_env(tag);
}

std::string names(const std::vector<Process>& processes)
{
    std::string text;
    for (const Process& p : processes)
        text += p.name + " (" + std::to_string(p.pid) + ") ";
    return text;
}

struct CleanupTest : ::testing::Test {
    support::ScratchDir scratch_dir{"cleanup"};
    const std::string& scratch = scratch_dir.path;
    std::string tag = "MARVOLA_RUN_TAG=" + scratch;

    void TearDown() override
    {
        // Whatever a failed case left: not for the next run to trip over.
        for (const Process& p : tagged(tag))
            kill(p.pid, SIGKILL);
    }

    // A stand-in for a broken build, or for a machine too slow to open the
    // window in time: it runs, but never opens one.
    [[nodiscard]] std::string never_opening_program() const
    {
        std::string path = scratch + "/never-opens";
        std::ofstream(path) << "#!/bin/sh\nexec sleep 600\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // Runs a test program (with a GoogleTest filter) or a test script.
    support::Child run(const std::string& tests, const std::string& filter,
                       const std::vector<std::string>& env = {})
    {
        support::Launch launch{{tests}, scratch, env};
        if (!filter.empty())
            launch.argv.push_back("--gtest_filter=" + filter);
        launch.env.push_back(tag);
        return support::spawn(launch, scratch);
    }

    // Polls until none of the run's processes is left, for up to timeout_s.
    [[nodiscard]] std::vector<Process> survivors(double timeout_s) const
    {
        std::vector<Process> left;
        support::wait_until(
            [&] {
                left = tagged(tag);
                return left.empty();
            },
            timeout_s);
        return left;
    }
};

// One test of each end-to-end fixture, each with its own kind of helper
// process: none, load generators, a FIFO writer, the tracer.
const struct {
    const char* program;
    const char* filter;
} FixtureTests[] = {
    {MARVOLA_E2E_TESTS, "ProgramTest.StartUpLinesSurviveTermination"},
    {MARVOLA_E2E_TESTS, "ControlsTest.SpeedDoesNotDependOnTheFrameRate"},
    {MARVOLA_E2E_TESTS,
     "ShaderFiles/BadShaderTest.IsReportedAndTheProgramRunsUntilEscape/fifo_with_writer"},
    {MARVOLA_TRACE_TESTS, "TraceTest.EveryFrameIsOneClearEightDrawsAFlushAndASwap"},
};

// Likewise a page whose program never starts: the browser test's server
// and browser are up when it gives up waiting.
std::string silent_site(const std::string& scratch)
{
    std::string site = scratch + "/silent-site";
    mkdir(site.c_str(), 0755);
    std::ofstream(site + "/index.html")
        << "<!doctype html><title>silent</title><pre id=output></pre>\n";
    return site;
}

TEST_F(CleanupTest, EveryFixtureFailsCleanlyWhenTheProgramNeverOpensAWindow)
{
    const std::string program = never_opening_program();
    struct Run {
        std::string what;
        support::Child child;
        const char* message;
    };
    std::vector<Run> runs;
    std::transform(std::begin(FixtureTests), std::end(FixtureTests), std::back_inserter(runs),
                   [&](const auto& test) {
                       return Run{test.filter,
                                  run(test.program, test.filter, {"MARVOLA_PROGRAM=" + program}),
                                  "no window after"};
                   });
    runs.push_back(
        {"the table's X11 row",
         run(MARVOLA_SYSTEM_TESTS,
             "On/EveryWindowSystemWithACloseControl.ACloseRequestFromTheWindowSystemExitsZero/x11",
             {"MARVOLA_PROGRAM=" + program}),
         "no window after"});
    runs.push_back(
        {"the page test",
         run(MARVOLA_BROWSER_TESTS, "PageTest.ShowsTheProgramItsControlsAndItsStartUpLines",
             {"MARVOLA_SITE=" + silent_site(scratch)}),
         "the page printed 0 of 3 lines"});
    for (Run& r : runs) {
        const int status = support::wait_exit(r.child, 90.0);
        const std::string output = support::read_file(r.child.out_path);
        EXPECT_EQ(status, 1) << r.what << ": a failed test, not a crash\n" << output;
        EXPECT_NE(output.find(r.message), std::string::npos) << output;
        EXPECT_EQ(output.find("Segmentation"), std::string::npos) << output;
        support::kill_child(r.child);
    }
    const std::vector<Process> left = survivors(5.0);
    EXPECT_TRUE(left.empty()) << "left running: " << names(left);
}

TEST_F(CleanupTest, AProgramThatEndsAtOnceFailsTheTestAtOnce)
{
    const double start = support::now_seconds();
    support::Child tests =
        run(FixtureTests[0].program, FixtureTests[0].filter, {"MARVOLA_PROGRAM=/bin/false"});
    EXPECT_EQ(support::wait_exit(tests, 60.0), 1);
    const std::string output = support::read_file(tests.out_path);
    EXPECT_NE(output.find("the program ended with status 1 before opening a window"),
              std::string::npos)
        << output;
    EXPECT_LT(support::now_seconds() - start, 15.0) << "without waiting for the window timeout";
    support::kill_child(tests);
}

// A runner, a supervisor or the out-of-memory killer may end the test
// process alone, with no chance for its teardown to run.
TEST_F(CleanupTest, ATestProcessKilledFromOutsideLeavesNoChildren)
{
    const struct {
        const char* tests;
        const char* filter;
        std::vector<const char*> running; // what is up before the kill
    } cases[] = {
        {FixtureTests[1].program, FixtureTests[1].filter, {"MarvolaSol (", "Xvfb (", "sh ("}},
        {MARVOLA_BROWSER_TESTS,
         "PageTest.ALeftPressReversesTheBladesAndGivesTheCanvasTheKeyboard",
         {"chromium (", "python3 ("}},
        // The script tests: the scripts they run, and what those start.
        // The web script's server by its file: Emscripten's tools, which
        // bring the build up to date first, are python3 too.
        {MARVOLA_SOURCE_DIR "/tests/capture_test.sh",
         "",
         {"scripts/capture.sh", "MarvolaSol (", "Xvfb ("}},
        {MARVOLA_SOURCE_DIR "/tests/web_script_test.sh", "", {"scripts/web.sh", "web/serve.py"}},
        {MARVOLA_SYSTEM_TESTS,
         "On/EveryWindowSystem.SpaceStartsTheBladesALeftPressReversesThemSpaceStopsThem/"
         "wayland_glfw_3_4",
         {"weston (", "MarvolaSol ("}},
        // The other engines: WebKit's browser is the driver's child, with
        // web processes of its own; Firefox has content processes.
        {MARVOLA_SYSTEM_TESTS,
         "On/EveryWindowSystem.SpaceStartsTheBladesALeftPressReversesThemSpaceStopsThem/webkit",
         {"WebKitWebDriver (", "MiniBrowser (", "Xvfb ("}},
        {MARVOLA_SYSTEM_TESTS,
         "On/EveryWindowSystem.SpaceStartsTheBladesALeftPressReversesThemSpaceStopsThem/gecko",
         {"firefox-esr (", "Xvfb ("}},
        // Wine's processes leave the test's process group, and its
        // services outlive the wineserver.
        {MARVOLA_SYSTEM_TESTS,
         "On/EveryWindowSystem.SpaceStartsTheBladesALeftPressReversesThemSpaceStopsThem/wine",
         {"wineserver", "MarvolaSol.exe (", "services.exe (", "explorer.exe (", "Xvfb ("}},
    };
    for (const auto& c : cases)
        for (const int signal : {SIGTERM, SIGKILL}) {
            if (std::string(c.filter).find("/wine") != std::string::npos &&
                !support::wine_missing().empty()) {
                std::printf("the Wine case is not run: %s\n", support::wine_missing().c_str());
                break;
            }
            support::Child tests = run(c.tests, c.filter);
            // Until all is up, however long a loaded machine takes: the web
            // script brings its build up to date first.
            const double deadline = support::now_seconds() + 150.0;
            bool all_up = false;
            while (!all_up && support::now_seconds() < deadline) {
                std::string running;
                for (const Process& p : tagged(tag))
                    running += p.name + " (" + p.command + ") ";
                all_up = std::all_of(c.running.begin(), c.running.end(), [&](const char* name) {
                    return running.find(name) != std::string::npos;
                });
                support::sleep_seconds(0.05);
            }
            ASSERT_TRUE(all_up) << c.tests << " " << c.filter << ": running " << names(tagged(tag));
            support::sleep_seconds(0.5); // and whatever those start in turn
            kill(tests.pid, signal);
            EXPECT_EQ(support::wait_exit(tests, 10.0), 128 + signal);
            tests.pid = -1;
            const std::vector<Process> left = survivors(5.0);
            EXPECT_TRUE(left.empty()) << c.tests << " " << c.filter << ", signal " << signal
                                      << ": left running " << names(left);
        }
}

} // namespace

namespace {

// The kit's own children: what they are handed, and what happens to them
// once they have ended.
struct ChildTest : ::testing::Test {
    support::ScratchDir scratch{"child"};
};

// The descriptors a child has open, once it runs the program it was given.
std::vector<int> open_descriptors(pid_t pid, const std::string& program)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    support::wait_until([&] { return support::read_file(proc + "/comm") == program + "\n"; }, 10.0,
                        0.01);
    std::vector<int> fds;
    if (DIR* dir = opendir((proc + "/fd").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                fds.push_back(std::stoi(entry->d_name));
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

TEST_F(ChildTest, GetsItsThreeStreamsAndTheDescriptorsGivenAndNothingElse)
{
    // Ours, inheritable, as a library might leave one.
    const int leaked = open("/dev/null", O_RDONLY);
    int given[2];
    ASSERT_EQ(pipe(given), 0);
    support::Launch launch{{"sleep", "30"}};
    launch.extra_fds = {given[0]};
    support::ChildSet children;
    const pid_t pid = children.add(launch, scratch.path).pid;
    EXPECT_EQ(open_descriptors(pid, "sleep"), (std::vector<int>{0, 1, 2, 3}));
    for (const int fd : {leaked, given[0], given[1]})
        close(fd);
}

TEST_F(ChildTest, StartsWithTheStandardStreamsAskedToBeClosed)
{
    support::Launch launch{{"sleep", "30"}};
    launch.closed_fds = {1};
    support::ChildSet children;
    EXPECT_EQ(open_descriptors(children.add(launch, scratch.path).pid, "sleep"),
              (std::vector<int>{0, 2}));
}

// Once reaped, a child's pid is free: the kernel may give it to the next
// process started, whose process group then bears it too. Here it does so
// on purpose (root can set the last pid given), and ending the reaped child
// again must not reach that process.
TEST_F(ChildTest, AReapedChildIsNeverSignalledAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "choosing the next pid (ns_last_pid) needs root";
    support::Child reaped = support::spawn({{"true"}}, scratch.path);
    const pid_t old_pid = reaped.pid;
    ASSERT_EQ(support::wait_exit(reaped, 10.0), 0);

    support::ChildSet others;
    support::Child* heir = nullptr;
    for (int attempt = 0; attempt < 20 && heir == nullptr; ++attempt) {
        std::ofstream last_pid("/proc/sys/kernel/ns_last_pid");
        last_pid << old_pid - 1 << std::flush;
        if (!last_pid)
            GTEST_SKIP() << "the last pid given cannot be set here";
        last_pid.close();
        support::Child& started = others.add({{"sleep", "30"}}, scratch.path);
        if (started.pid == old_pid)
            heir = &started;
        else
            support::kill_child(started); // another process took it first
    }
    if (heir == nullptr)
        GTEST_SKIP() << "the pid was taken by another process each time";
    support::kill_child(reaped);
    // Still running, and not reaped by anyone either.
    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(heir->pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the process that took the pid was killed";
}

// A process whose main thread has ended but another runs on is still
// running: the tag search finds it (its own environment entry reads empty
// then), so neither the reaper of a Wine session nor the checks above
// overlook it.
TEST_F(ChildTest, AProcessWhoseMainThreadEndedIsStillFoundByItsTag)
{
    const std::string tag = "MARVOLA_RUN_TAG=" + scratch.path;
    support::ChildSet children;
    const support::Child& child =
        children.add({{MARVOLA_MAIN_THREAD_EXITS}, "", {tag}}, scratch.path);
    const std::string stat = "/proc/" + std::to_string(child.pid) + "/stat";
    support::wait_until([&] { return support::read_file(stat).find(") Z ") != std::string::npos; },
                        10.0, 0.01);
    ASSERT_NE(support::read_file(stat).find(") Z "), std::string::npos)
        << "the main thread did not end";
    const std::vector<Process> found = tagged(tag);
    ASSERT_EQ(found.size(), 1u) << names(found);
    EXPECT_EQ(found.front().pid, child.pid);
}

// A browser that died under the client: the next command fails the test
// with a message, instead of a SIGPIPE ending the test process.
TEST_F(ChildTest, ADeadBrowserFailsTheNextCommandWithAMessage)
{
    support::Browser browser = support::start_browser(scratch.path);
    kill(-browser.process.pid, SIGKILL);
    // Until every process of the browser is gone: then a write finds the
    // pipe closed, as it does when the browser dies between two commands.
    pollfd closed{browser.commands, 0, 0};
    ASSERT_EQ(poll(&closed, 1, 10000), 1);
    ASSERT_NE(closed.revents & POLLERR, 0);
    support::wait_exit(browser.process, 10.0);
    std::string message;
    try {
        support::call(browser, "Runtime.evaluate", {{"expression", "1"}});
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("the browser"), std::string::npos) << "said: " << message;
    support::stop_browser(browser);
}

// A command client whose answer trickles, a line every tenth of a second
// and never its last: asked with a time limit, the question fails within
// it, however many lines keep coming.
TEST_F(ChildTest, ACommandClientsAnswerThatTricklesTimesOut)
{
    support::Launch launch{{"/bin/sh", "-c",
                            "echo ready; read command <&3; "
                            "while :; do echo still answering; sleep 0.1; done"}};
    support::CommandClient client;
    support::start_command_client(client, launch, scratch.path + "/client", 10.0);
    const double start = support::now_seconds();
    std::string message;
    try {
        support::ask(client, "go", 1.0);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    const double took = support::now_seconds() - start;
    support::end_command_client(client);
    EXPECT_NE(message.find("no whole answer within"), std::string::npos) << "said: " << message;
    EXPECT_LT(took, 3.0) << "seconds the question took";
}

} // namespace
