// The process on Windows.
#include "platform/target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h's CreateWindow macro would rename ours, were it used below.
#undef CreateWindow

namespace {

// Whether the process borrowed its parent's console to print to.
bool attached_to_a_console = false;

// Whether the standard stream's handle is a valid one that is no console:
// a file, a pipe or a device such as NUL, which a GUI program writes to as
// it is (a redirection, a log, a reader's pipe, output thrown away).
bool redirected(DWORD stream)
{
    HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return false;
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) == 0;
}

// A GUI program gets no console of its own. Started from a command
// prompt, what it prints goes to that prompt's console (which has given
// the prompt back at once, as for any GUI program); from Explorer or the
// Start menu there is none, and it goes nowhere. A stream redirected to a
// file, a pipe or NUL stays so.
void print_to_the_parent_console()
{
    const bool out_redirected = redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = redirected(STD_ERROR_HANDLE);
    if ((out_redirected && err_redirected) || AttachConsole(ATTACH_PARENT_PROCESS) == 0)
        return;
    attached_to_a_console = true;
    // (A stream that cannot be reopened stays closed: there is nowhere to
    // say so.)
    if (!out_redirected && std::freopen("CONOUT$", "w", stdout) == nullptr)
        return;
    if (!err_redirected && std::freopen("CONOUT$", "w", stderr) == nullptr)
        return;
}

} // namespace

void prepare_process()
{
    print_to_the_parent_console();
    // Standard output goes out as it is printed, also into a pipe or a log
    // file. Microsoft's C runtime has no line buffering (it takes _IOLBF for
    // an invalid parameter, which may end the program): unbuffered, each
    // printf is still written whole. The window system's connection is no
    // descriptor here, so a closed standard stream endangers nothing.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void start_up_printed()
{
    // Attached to the prompt's console, the program would get its control
    // events: a Ctrl+C typed there, the prompt's own since it gave the
    // prompt back, or the console closed, would end it. It prints nothing
    // more, and lets the console go.
    if (attached_to_a_console)
        FreeConsole();
    attached_to_a_console = false;
}

int open_for_reading(const char* path, const char** why)
{
    // Windows has no FIFOs in the file system, and its open refuses a
    // directory outright; that refusal is told as the other systems tell it.
    const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        const int error = errno;
        struct _stat info = {};
        const bool not_regular = _stat(path, &info) == 0 && (info.st_mode & _S_IFREG) == 0;
        *why = not_regular ? "not a regular file" : std::strerror(error);
    }
    return fd;
}

// GLFW loads XInput as it starts and frees it in glfwTerminate. Wine's
// XInput runs a thread that, told to stop as the library is freed, reports
// itself stopped a few instructions before it has left the library's code;
// on a busy machine the library is unmapped under it and the program ends
// in a page fault and the crash debugger instead of quietly. Pinned, the
// library stays until the process ends, and the thread ends with it
// wherever it waits.
void keep_glfw_libraries_loaded()
{
    // GLFW takes the first of these that loads; whichever it took is pinned.
    for (const char* name :
         {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll", "xinput1_2.dll", "xinput1_1.dll"}) {
        HMODULE module = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}
