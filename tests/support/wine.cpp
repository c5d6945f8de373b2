// Test support: Windows programs under Wine.
#include "wine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

namespace fs = std::filesystem;

// The Windows binaries of a prefix, which Wine reads and never writes: the
// bulk of its size, linked rather than copied. Everything else is copied.
bool is_read_only_binary(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const binaries[] = {".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl",
                                           ".acm", ".ax",  ".com", ".tlb", ".nls"};
    return std::any_of(std::begin(binaries), std::end(binaries),
                       [&](const char* kind) { return extension == kind; });
}

void copy_prefix(const fs::path& from, const fs::path& to)
{
    fs::create_directory(to);
    for (auto entry = fs::recursive_directory_iterator(from);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path target = to / entry->path().lexically_relative(from);
        if (entry->path() == from / "wineserver")
            continue; // the note of a server's folder: the copy gets one of its own
        if (entry->is_symlink())
            fs::copy_symlink(entry->path(), target);
        else if (entry->is_directory())
            fs::create_directory(target);
        else if (is_read_only_binary(entry->path()))
            fs::create_hard_link(entry->path(), target);
        else
            fs::copy_file(entry->path(), target);
    }
}

// Where Debian's Wine keeps its servers' folders: in a folder of TMPDIR whose
// name it writes into the prefix, and below that in a folder named after
// the prefix's device and inode. Every Wine process runs without TMPDIR
// (see wine_argv), so TMPDIR is Wine's default.
const char* const WineTmp = "/tmp";

// The folder of WineTmp that the prefix names as its server's, or an empty
// string while it names none (or something that is no such folder's name).
std::string server_folder(const std::string& prefix)
{
    const std::string name = read_file(prefix + "/wineserver");
    if (name.rfind("wine-", 0) != 0 || name.find('/') != std::string::npos)
        return "";
    return std::string(WineTmp) + "/" + name;
}

// The socket a wineserver for this prefix listens on, once it is up, or an
// empty string while it is not.
std::string server_socket(const std::string& prefix)
{
    const std::string folder = server_folder(prefix);
    struct stat info = {};
    if (folder.empty() || stat(prefix.c_str(), &info) != 0)
        return "";
    char server[64];
    std::snprintf(server, sizeof server, "/server-%llx-%llx/socket",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return folder + server;
}

// A Wine command as run in a session: without TMPDIR, which Debian 13's
// Wine (10) cannot take (its server frees the variable's value and aborts,
// "free(): invalid pointer"); Debian 12's takes either.
std::vector<std::string> wine_argv(std::vector<std::string> command)
{
    command.insert(command.begin(), {"env", "-u", "TMPDIR"});
    return command;
}

void kill_all_with(const std::string& entry)
{
    for (int round = 0; round < 200; ++round) {
        const std::vector<TaggedProcess> left = processes_with_env(entry);
        if (left.empty())
            return;
        for (const TaggedProcess& process : left)
            kill(process.pid, SIGKILL);
        usleep(20000);
    }
}

// The reaper: in a session of its own, so that a kill of the test's
// process group does not take it along, and with no descriptor but its end
// of the line, which reads end-of-file once the test process is gone. It
// takes the server's folder away, and the prefix too when asked (else the
// prefix's note of that folder, so that a copy of it gets a folder of its
// own).
pid_t start_reaper(const std::string& prefix_entry, const std::string& prefix, bool remove_prefix,
                   int* line)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setsid();
        dup2(fds[0], STDIN_FILENO);
        if (close_range(1, ~0U, 0) != 0)
            for (int fd = 1; fd < 1024; ++fd)
                close(fd);
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
        }
        kill_all_with(prefix_entry);
        const std::string folder = server_folder(prefix);
        if (!folder.empty())
            remove_tree(folder);
        if (remove_prefix)
            remove_tree(prefix);
        else
            unlink((prefix + "/wineserver").c_str());
        _exit(0);
    }
    close(fds[0]);
    *line = fds[1];
    return pid;
}

} // namespace

std::string wineserver_program()
{
    // On PATH where the package links it there (Debian 12); in its library
    // folder only in Wine 10's later packages (unstable's).
    if (std::string found = find_on_path("wineserver"); !found.empty())
        return found;
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/wine/wineserver",
                                  "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

std::string wine_missing()
{
    if (find_on_path("wine").empty() || wineserver_program().empty())
        return "Wine is not installed (this Debian release's archive has none, and none "
               "of a release nearby installs here cleanly)";
    return "";
}

std::string suite_wine_prefix()
{
    const char* prefix = std::getenv("MARVOLA_WINE_PREFIX");
    if (prefix == nullptr || *prefix == '\0')
        throw std::runtime_error("MARVOLA_WINE_PREFIX is not set (CTest sets it)");
    return prefix;
}

namespace {

// A reaper, then a wineserver (persistent: until it is killed; otherwise
// it ends a few seconds after its last program) for a prefix that exists.
WineSession open_session(const std::string& prefix, const std::string& scratch, bool persistent,
                         bool reaper_removes_prefix, bool without_read_override)
{
    WineSession session;
    session.prefix = prefix;
    session.env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                   // No prompt to install Mono or Gecko, which no test needs.
                   "WINEDLLOVERRIDES=mscoree,mshtml=",
                   // Mesa's shader cache writes from a thread of the lowest
                   // priority (SCHED_IDLE), which a program's exit waits
                   // for; on a machine busy to its last core that thread
                   // got no time, and Wine's server kills a program not gone
                   // half a second after it says it ends: status 137.
                   "MESA_SHADER_CACHE_DISABLE=true"};
    session.reaper =
        start_reaper(session.env.front(), prefix, reaper_removes_prefix, &session.reaper_pipe);
    // Started first, and waited for: a Wine program that starts the
    // server itself hands it its standard streams, and a reader of them
    // would wait for the server too.
    Launch server{wine_argv({wineserver_program(), "--foreground"}), scratch, session.env};
    if (persistent)
        server.argv.emplace_back("--persistent");
    server.without_read_override = without_read_override;
    session.server = spawn(server, scratch);
    const double deadline = now_seconds() + 20.0;
    for (;;) {
        const std::string socket = server_socket(prefix);
        if (!socket.empty() && access(socket.c_str(), F_OK) == 0)
            break;
        if (wait_exit(session.server, 0.0) >= 0 || now_seconds() > deadline) {
            const std::string why = read_file(session.server.err_path);
            end_wine(session);
            throw std::runtime_error("the wineserver did not start: " + why);
        }
        sleep_seconds(0.02);
    }
    return session;
}

} // namespace

WineSession start_wine(const std::string& suite_prefix, const std::string& scratch,
                       bool without_read_override)
{
    // Beside the suite's prefix, on its file system, so that links work.
    const fs::path sessions = fs::path(suite_prefix).parent_path() / "sessions";
    fs::create_directories(sessions);
    std::string prefix = (sessions / "prefix-XXXXXX").string();
    if (mkdtemp(prefix.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + prefix + ": " + std::strerror(errno));
    fs::remove(prefix);
    try {
        copy_prefix(suite_prefix, prefix);
    } catch (...) {
        remove_tree(prefix);
        throw;
    }
    WineSession session = open_session(prefix, scratch, /*persistent=*/true,
                                       /*reaper_removes_prefix=*/true, without_read_override);
    // The home the suite's prefix was made with, which its user folders
    // link to, rather than the real one.
    session.env.push_back("HOME=" + (sessions.parent_path() / "home").string());
    return session;
}

void make_wine_prefix(const std::string& prefix, const std::string& scratch)
{
    fs::create_directories(prefix);
    WineSession session = open_session(prefix, scratch, /*persistent=*/false,
                                       /*reaper_removes_prefix=*/false,
                                       /*without_read_override=*/false);
    const ToolRun boot =
        run_tool(wine_argv({"wine", "wineboot", "--init"}), scratch, session.env, 120.0);
    // The server saves the registry as it ends, a few seconds after its
    // last program.
    const int server_status = wait_exit(session.server, 60.0);
    end_wine(session);
    if (boot.status != 0 || server_status != 0)
        throw std::runtime_error("wineboot --init ended with " + std::to_string(boot.status) +
                                 ", the wineserver with " + std::to_string(server_status) + ": " +
                                 boot.err);
}

void end_wine(WineSession& session)
{
    if (session.server.pid > 0) {
        run_tool(wine_argv({wineserver_program(), "--kill"}), "", session.env, 20.0);
        if (wait_exit(session.server, 10.0) < 0)
            kill_child(session.server);
    }
    if (session.reaper > 0) {
        close(session.reaper_pipe);
        waitpid(session.reaper, nullptr, 0);
        session.reaper = -1;
    }
}

Launch wine_launch(const WineSession& session, const std::vector<std::string>& args)
{
    Launch launch;
    launch.argv = {"wine"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.argv = wine_argv(launch.argv);
    launch.env = session.env;
    // Niced below a busy suite, a Wine 10 program's exit after Escape was
    // now and then cut short by a SIGKILL (status 137): Wine's processes
    // end within a time of the server's, so they keep the suite's priority.
    launch.at_suite_priority = true;
    return launch;
}

std::vector<TaggedProcess> wine_programs(const WineSession& session)
{
    std::vector<TaggedProcess> programs = processes_with_env(session.env.front());
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [&](const TaggedProcess& process) {
                                      return process.pid == session.server.pid ||
                                             process.command.rfind(R"(C:\windows\system32\)", 0) ==
                                                 0;
                                  }),
                   programs.end());
    return programs;
}

bool wait_for_wine_programs(const WineSession& session, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    while (!wine_programs(session).empty()) {
        if (now_seconds() > deadline)
            return false;
        sleep_seconds(0.05);
    }
    return true;
}

std::string unpack_windows_zip(const std::string& zip, const std::string& dir)
{
    const ToolRun unzip = run_tool({"unzip", "-q", zip, "-d", dir}, dir);
    if (unzip.status != 0)
        throw std::runtime_error("unzip failed: " + unzip.err);
    const std::string name = zip.substr(zip.rfind('/') + 1);
    return dir + "/" + name.substr(0, name.size() - 4); // without ".zip"
}

} // namespace support
