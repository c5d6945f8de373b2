// Test support: child processes, scratch directories and a clock.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Exit statuses of a child that could not be set up (NoCapabilityDrop is
// declared in the header); a test that sees one reports it rather than
// mistaking it for the program's own.
constexpr int NoStandardStreams = 125;
constexpr int NoWorkingDirectory = 126;
constexpr int NoProgram = 127;

void close_descriptors_from(int first)
{
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    // Kernels before 5.9.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        close(static_cast<int>(fd));
}

// Runs in the child between fork and exec.
[[noreturn]] void become(const Launch& launch, pid_t parent, int out, int err,
                         const std::string& tmpdir)
{
    die_with_parent(parent);
    // Its own process group, so that kill_child reaches whatever it starts.
    setpgid(0, 0);
    // Out of the way of 3, 4, ... first, so that no dup2 below overwrites a
    // descriptor still to be moved.
    std::vector<int> extra(launch.extra_fds.size());
    std::transform(launch.extra_fds.begin(), launch.extra_fds.end(), extra.begin(),
                   [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); });
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(NoStandardStreams);
    for (size_t i = 0; i < extra.size(); ++i)
        dup2(extra[i], 3 + static_cast<int>(i));
    // Nothing else of ours reaches the program: descriptors opened without
    // CLOEXEC (by us or by a library), ctest's log, the copies above.
    close_descriptors_from(3 + static_cast<int>(extra.size()));
    for (const int fd : launch.closed_fds)
        close(fd);
    if (!tmpdir.empty())
        setenv("TMPDIR", tmpdir.c_str(), 1);
    for (const std::string& name : launch.unset)
        unsetenv(name.c_str());
    for (const std::string& assignment : launch.env) {
        const size_t eq = assignment.find('=');
        setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
    }
    // Raising one's own niceness is always allowed.
    if (launch.niceness > 0)
        setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + launch.niceness);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
        _exit(NoWorkingDirectory);
    // Only root holds these; taken out of the bounding set, the program that
    // is executed next does not get them back.
    if (launch.without_read_override && geteuid() == 0)
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                _exit(NoCapabilityDrop);
    std::vector<std::string> args = launch.argv;
    std::vector<char*> argv = c_strings(args);
    execvp(argv[0], argv.data());
    _exit(NoProgram);
}

} // namespace

std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        struct stat info = {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    // Not const: exec takes char*, which only a string of its own gives.
    // cppcheck-suppress constParameterReference
    const auto writable = [](std::string& s) { return s.data(); };
    std::transform(strings.begin(), strings.end(), result.begin(), writable);
    return result;
}

void die_with_parent(pid_t parent)
{
    // A parent that died before the request was made is caught by the check
    // that follows it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
}

double share_of_a_core(const std::function<double()>& spent, double seconds_s)
{
    const double cpu_from = spent();
    const double from = now_seconds();
    sleep_seconds(seconds_s);
    return (spent() - cpu_from) / (now_seconds() - from);
}

double share_of_a_core(pid_t pid, double seconds_s)
{
    return share_of_a_core([pid] { return cpu_seconds(pid); }, seconds_s);
}

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

Child spawn(const Launch& launch, const std::string& capture_dir)
{
    static int serial = 0;
    ++serial;
    Child child;
    // Where one stream goes: a new file in the capture directory, or nowhere.
    const auto capture = [&](const char* stream, std::string* path) {
        if (capture_dir.empty())
            return open("/dev/null", O_WRONLY | O_CLOEXEC);
        *path = capture_dir + "/" + stream + "." + std::to_string(serial);
        return open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    int out = -1;
    if (launch.stdout_to_pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        child.out_pipe = fds[0];
        out = fds[1];
    } else {
        out = capture("stdout", &child.out_path);
    }
    const int err = capture("stderr", &child.err_path);
    if (out < 0 || err < 0)
        fail("open capture file");
    // What the child and its own children put in TMPDIR stays with the
    // test's scratch files, and goes when they go.
    std::string tmpdir;
    if (!capture_dir.empty()) {
        tmpdir = capture_dir + "/tmp";
        if (mkdir(tmpdir.c_str(), 0700) != 0 && errno != EEXIST)
            fail("mkdir " + tmpdir);
    }
    const pid_t parent = getpid();
    child.pid = fork();
    if (child.pid < 0)
        fail("fork");
    if (child.pid == 0)
        become(launch, parent, out, err, tmpdir);
    close(out);
    close(err);
    return child;
}

int wait_exit(Child& child, double timeout_s)
{
    if (child.pid <= 0)
        return child.exit_status;
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            // Reaped: from now on its pid may name another process.
            child.pid = -1;
            child.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return child.exit_status;
        }
        if (done < 0 || now_seconds() > deadline)
            return -1;
        sleep_seconds(0.01);
    }
}

void kill_child(Child& child)
{
    if (child.pid > 0) {
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
        child.pid = -1;
    }
    if (child.out_pipe >= 0) {
        close(child.out_pipe);
        child.out_pipe = -1;
    }
}

void end_child(Child& child, double grace_s)
{
    if (child.pid > 0) {
        // The leader alone: it ends what it started its own way (a server
        // that sees its helpers die first may end without its clean-up).
        kill(child.pid, SIGTERM);
        // Waited for unreaped: while the leader is a zombie its number still
        // names its group, so what is left of the group can be killed after.
        const auto gone = [&] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(child.pid), &info,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == child.pid;
        };
        wait_until(gone, grace_s, 0.01);
    }
    kill_child(child);
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& scratch,
                 const std::vector<std::string>& env, double timeout_s)
{
    Child child = spawn({argv, scratch, env}, scratch);
    const int status = wait_exit(child, timeout_s);
    kill_child(child);
    return {status, read_file(child.out_path), read_file(child.err_path)};
}

ChildSet::~ChildSet()
{
    for (Child& child : children)
        kill_child(child);
}

Child& ChildSet::add(const Launch& launch, const std::string& capture_dir)
{
    children.push_back(spawn(launch, capture_dir));
    return children.back();
}

namespace {
// A process's environment. Once its main thread has exited the process's
// own entry reads empty, while its other threads (a renderer's, say) may
// still run: then it is read through one of them.
std::string environment_of(const std::string& pid)
{
    const std::string proc = "/proc/" + pid;
    std::string environment = read_file(proc + "/environ");
    if (!environment.empty())
        return environment;
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            environment = read_file(proc + "/task/" + task->d_name + "/environ");
            if (!environment.empty())
                break;
        }
        closedir(tasks);
    }
    return environment;
}
} // namespace

std::vector<TaggedProcess> processes_with_env(const std::string& entry)
{
    std::vector<TaggedProcess> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const std::string within = std::string(1, '\0') + entry + '\0';
    while (const dirent* item = readdir(proc)) {
        const std::string pid = item->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environment = environment_of(pid);
        if (environment.find(within) == std::string::npos &&
            environment.rfind(entry + '\0', 0) != 0)
            continue;
        std::string name = read_file("/proc/" + pid + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        std::string command = read_file("/proc/" + pid + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({std::stoi(pid), name, command});
    }
    closedir(proc);
    return found;
}

std::string read_file(const std::string& path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string read_lines(int fd, int lines, double timeout_s)
{
    std::string text;
    const double deadline = now_seconds() + timeout_s;
    while (std::count(text.begin(), text.end(), '\n') < lines) {
        const double left = deadline - now_seconds();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

std::string start_command_client(CommandClient& client, Launch launch,
                                 const std::string& capture_dir, double timeout_s)
{
    int commands[2];
    if (pipe(commands) != 0)
        throw std::runtime_error("no pipe for " + launch.argv.at(0));
    launch.stdout_to_pipe = true;
    // Not `= {commands[0]}`: GCC 14 with the sanitizers takes that one-element
    // list's copy for one out of bounds (-Warray-bounds).
    launch.extra_fds.push_back(commands[0]);
    mkdir(capture_dir.c_str(), 0755);
    try {
        client.child = spawn(launch, capture_dir);
    } catch (...) {
        close(commands[0]);
        close(commands[1]);
        throw;
    }
    close(commands[0]);
    client.commands = commands[1];
    std::string said = read_lines(client.child.out_pipe, 1, timeout_s);
    if (said.rfind("ready", 0) != 0)
        throw std::runtime_error(launch.argv.back() + " is not ready: " + said +
                                 read_file(client.child.err_path));
    return said;
}

std::string ask(const CommandClient& client, const std::string& command, double timeout_s)
{
    const std::string line = command + "\n";
    if (write(client.commands, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("a client does not read its commands (\"" + command + "\")");
    // Its lines come in chunks of any size; the answer ends with a line of
    // its own, within timeout_s of the command however it trickles.
    const double deadline = now_seconds() + timeout_s;
    std::string said;
    for (;;) {
        const double left = deadline - now_seconds();
        const std::string next =
            left > 0 ? read_lines(client.child.out_pipe, 1, left) : std::string();
        if (next.empty())
            throw std::runtime_error("\"" + command + "\" had no whole answer within " +
                                     std::to_string(timeout_s) + " s: " + said);
        said += next;
        const size_t last = said.rfind('\n', said.size() - 2);
        const std::string last_line = said.substr(last == std::string::npos ? 0 : last + 1);
        if (last_line == "ok\n")
            return said.substr(0, said.size() - last_line.size());
        if (last_line.rfind("failed", 0) == 0)
            throw std::runtime_error("\"" + command + "\" " + last_line);
    }
}

void end_command_client(CommandClient& client)
{
    kill_child(client.child);
    if (client.commands >= 0)
        close(client.commands);
    client.commands = -1;
}

std::string make_temp_dir(const std::string& name)
{
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") +
                          "/marvola-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    return pattern;
}

void remove_tree(const std::string& path)
{
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

ScratchDir::~ScratchDir()
{
    if (::testing::Test::HasFailure())
        std::printf("scratch files kept in %s\n", path.c_str());
    else
        remove_tree(path);
}

bool wait_until(const std::function<bool()>& done, double timeout_s, double poll_s)
{
    const double deadline = now_seconds() + timeout_s;
    while (!done()) {
        if (now_seconds() >= deadline)
            return done();
        sleep_seconds(poll_s);
    }
    return true;
}

double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) // from the state, the third field, to the 13th
        fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
} // namespace

std::string make_session_runtime_dir(const std::string& name)
{
    std::string pattern = "/tmp/marvola-" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no runtime folder for " + name);
    if (geteuid() == 0 && chown(pattern.c_str(), Nobody, NoGroup) != 0)
        throw std::runtime_error("cannot give " + name + "'s runtime folder to nobody");
    return pattern;
}

void run_as_session_user(Launch& launch)
{
    if (geteuid() != 0)
        return;
    // The parent-death signal goes with a change of user: setpriv sets it
    // again for the process it starts.
    launch.argv.insert(launch.argv.begin(), {"setpriv", "--reuid=" + std::to_string(Nobody),
                                             "--regid=" + std::to_string(NoGroup), "--clear-groups",
                                             "--pdeathsig=KILL"});
}

void wait_for_file(const std::string& path, Child& server, const std::string& what)
{
    const auto there = [&] { return access(path.c_str(), F_OK) == 0; };
    if (!wait_until([&] { return there() || wait_exit(server, 0.0) >= 0; }, 20.0) || !there())
        throw std::runtime_error(what + " did not start: " + read_file(server.err_path));
}

std::string only_match(const std::string& pattern)
{
    glob_t found{};
    std::string path;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc == 1)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

} // namespace support
