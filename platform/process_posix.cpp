// The process on POSIX systems: the Linux desktop, and the browser, where
// Emscripten provides the same calls.
#include "platform/target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A launcher may start the program with standard input, output or error
// closed. The next file opened would then take that descriptor, and the X
// connection would receive whatever is printed: each closed one is opened on
// /dev/null first. Descriptors are taken lowest first, so each open lands on
// the one just found closed.
void open_missing_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace

void prepare_process()
{
    open_missing_standard_streams();
    // Standard output goes out a line at a time whatever it is: a pipe or a
    // log file gets each start-up line as it is printed, not when (or if)
    // the process ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void start_up_printed()
{
}

int open_for_reading(const char* path, const char** why)
{
    // Non-blocking, so that a FIFO with no writer cannot hold up start-up; it
    // is refused by the caller like every other file that is not a regular one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        *why = std::strerror(errno);
    return fd;
}

void keep_glfw_libraries_loaded()
{
}
