// Test support: child processes that end with the test process whatever ends
// it, scratch directories, and a clock.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

// A child process with its standard output and error captured in files, or
// its standard output readable from a pipe.
struct Child {
    pid_t pid = -1;
    std::string out_path; // empty when standard output is a pipe
    std::string err_path;
    int out_pipe = -1;    // the read end, when asked for
    int exit_status = -1; // once reaped (pid is then -1): as wait_exit gives it
};

struct Launch {
    std::vector<std::string> argv{};
    std::string cwd{};
    std::vector<std::string> env{};   // NAME=VALUE, added to (or replacing) ours
    std::vector<std::string> unset{}; // names removed from the environment
    // Runs the child without the capabilities that let root read any file,
    // so that a file of mode 000 is unreadable to it, as it is to any user.
    bool without_read_override = false;
    bool stdout_to_pipe = false;
    std::vector<int> extra_fds{}; // our descriptors, given to the child as 3, 4, ...
    int niceness = 0;             // added to ours: run below the rest of the suite
    // Never niced by a caller's default (see wine_launch).
    bool at_suite_priority = false;
    // Standard descriptors (0, 1, 2) the child starts with closed, as some
    // launchers start programs.
    std::vector<int> closed_fds{};
};

// Starts a child in a process group of its own, its output in files in
// capture_dir (an empty one discards it), with no descriptor of ours but
// the ones given, and TMPDIR in capture_dir/tmp (made here) so that what it
// leaves goes with the test's own scratch files. It is killed (SIGKILL) when
// the test process ends, however that happens: a failed assertion, a crash,
// or a kill from outside.
Child spawn(const Launch& launch, const std::string& capture_dir);

// The exit status of a child that could not give up the read override (see
// Launch::without_read_override): not one of the program's own.
constexpr int NoCapabilityDrop = 124;

// The full path of the first executable file of this name in a directory
// of PATH, or an empty string.
std::string find_on_path(const std::string& name);

// An argv for exec from strings that outlive it.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// For a child forked by other means: call right after fork, with the pid the
// parent had before it, to have the child killed when the parent ends.
void die_with_parent(pid_t parent);

// The exit status, 128 + signal for a signalled child, or -1 when it is still
// running after timeout_s seconds. A child it reaps is marked so (pid -1,
// the status kept): its pid may be another process's from then on, and is
// never signalled.
int wait_exit(Child& child, double timeout_s);
// Ends a child that is still running and its process group (SIGKILL), reaps
// it and closes its pipe.
void kill_child(Child& child);
// Asks a child to end (SIGTERM), as a session's servers are ended, so that
// it takes away what it made outside the test's scratch folder (sockets,
// lock files); whatever of its process group still runs after it, or after
// grace_s, goes as kill_child ends it.
void end_child(Child& child, double grace_s = 5.0);

// A tool run to its end (or killed after timeout_s): its status as
// wait_exit gives it, and what it wrote, captured in scratch.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& scratch,
                 const std::vector<std::string>& env = {}, double timeout_s = 240.0);

// Children that a test started besides the one it examines (load generators,
// writers): all of them ended when the set goes out of scope.
struct ChildSet {
    std::vector<Child> children;
    ChildSet() = default;
    ChildSet(const ChildSet&) = delete;
    ChildSet& operator=(const ChildSet&) = delete;
    ~ChildSet();
    Child& add(const Launch& launch, const std::string& capture_dir);
};

// The live processes whose environment holds this exact NAME=VALUE entry,
// which every process they start inherits; one whose main thread has ended
// counts while any of its threads runs.
struct TaggedProcess {
    pid_t pid;
    std::string name;    // the command's name, as ps shows it
    std::string command; // its arguments, separated by spaces
};
std::vector<TaggedProcess> processes_with_env(const std::string& entry);

std::string read_file(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);
// Reads from fd until the text holds `lines` newlines, the writer closes it
// or timeout_s passes; returns what arrived.
std::string read_lines(int fd, int lines, double timeout_s);

// A helper the tests drive by commands (a desktop's input, its pictures):
// it reads a command a line on its descriptor 3 and answers each on its
// standard output, a pipe, ending the answer with a line "ok" (or
// "failed: WHY"); its first line, once it can take commands, begins with
// "ready".
struct CommandClient {
    Child child;
    int commands = -1; // the write end of its commands' pipe
};
// Starts it with its output in capture_dir (made here); its first line once
// it says it is ready within timeout_s. Fails with what it said otherwise.
std::string start_command_client(CommandClient& client, Launch launch,
                                 const std::string& capture_dir, double timeout_s);
// A command and its answer: the lines written before "ok". Fails on
// "failed: WHY" and where no answer comes within timeout_s.
std::string ask(const CommandClient& client, const std::string& command, double timeout_s = 20.0);
void end_command_client(CommandClient& client);

// The desktops' compositors run as an unprivileged user where the tests
// run as root (sway refuses root; KWin and mutter let only their own user
// drive them): nobody. A runtime folder of that user's, made in /tmp (not
// in a scratch folder, which may lie in a home that user cannot enter) as
// /tmp/marvola-NAME.XXXXXX; and a launch changed to run as that user.
std::string make_session_runtime_dir(const std::string& name);
void run_as_session_user(Launch& launch);
// Waits (20 s at most) until the file a server makes (its socket) is there;
// fails, with what the server said, where it ended or never made it.
void wait_for_file(const std::string& path, Child& server, const std::string& what);
// The one path that matches a glob pattern; "" for none or several.
std::string only_match(const std::string& pattern);

// A fresh directory under TMPDIR (or /tmp), removed by the caller with
// remove_tree (or left for inspection when a test fails).
std::string make_temp_dir(const std::string& name);
void remove_tree(const std::string& path);

// A test's scratch folder: removed when it goes out of scope at the end of
// a test that passed, kept and named on standard output after one that
// failed.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const std::string& name) : path(make_temp_dir(name)) {}
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// A process's own CPU time so far (user and system), in seconds.
double cpu_seconds(pid_t pid);
// What it spends of a core over about seconds_s from now, by its CPU time
// against the clock (the processes' `spent` gives, where they are several).
double share_of_a_core(const std::function<double()>& spent, double seconds_s);
double share_of_a_core(pid_t pid, double seconds_s);

double now_seconds();
void sleep_seconds(double s);
// Asks `done` every poll_s seconds until it says yes or timeout_s has
// passed; whether it did (it is asked once more at the deadline).
bool wait_until(const std::function<bool()>& done, double timeout_s, double poll_s = 0.05);

} // namespace support
