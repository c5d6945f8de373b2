// Test support: private X servers, child processes and the X client side.
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), result.begin(),
                   [](std::string& s) { return s.data(); });
    return result;
}

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Xlib's default handler ends the process on any protocol error; a test that
// pokes at a window that just went away must not die of it.
int ignore_x_error(Display* /*dpy*/, XErrorEvent* /*event*/)
{
    return 0;
}

} // namespace

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

XServer start_xvfb(const std::vector<std::string>& extra_args)
{
    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                         "-screen",   "0",          "1024x768x24",
                                         "-nolisten", "tcp"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv = c_strings(args);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const double deadline = now_seconds() + 20.0;
    while (number.find('\n') == std::string::npos && now_seconds() < deadline) {
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    XServer server{pid, ""};
    if (number.find('\n') == std::string::npos) {
        stop_xvfb(server);
        throw std::runtime_error("Xvfb did not report a display number");
    }
    server.display = ":" + number.substr(0, number.find('\n'));
    return server;
}

void stop_xvfb(XServer& server)
{
    if (server.pid <= 0)
        return;
    kill(server.pid, SIGTERM);
    Child child{server.pid, "", ""};
    if (wait_exit(child, 5.0) < 0)
        kill_child(child);
    server.pid = -1;
}

Child spawn(const Launch& launch, const std::string& capture_dir)
{
    static int serial = 0;
    ++serial;
    Child child;
    child.out_path = capture_dir + "/stdout." + std::to_string(serial);
    child.err_path = capture_dir + "/stderr." + std::to_string(serial);
    const int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        fail("open capture file");
    child.pid = fork();
    if (child.pid < 0)
        fail("fork");
    if (child.pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& name : launch.unset)
            unsetenv(name.c_str());
        for (const std::string& assignment : launch.env) {
            const size_t eq = assignment.find('=');
            setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
        }
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
            _exit(126);
        if (launch.uid != 0 && (setgid(launch.uid) != 0 || setuid(launch.uid) != 0))
            _exit(125);
        std::vector<std::string> args = launch.argv;
        std::vector<char*> argv = c_strings(args);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    return child;
}

int wait_exit(const Child& child, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (done < 0 || now_seconds() > deadline)
            return -1;
        sleep_seconds(0.01);
    }
}

void kill_child(Child& child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string program_path()
{
    return MARVOLA_PROGRAM;
}
std::string source_dir()
{
    return MARVOLA_SOURCE_DIR;
}

std::string make_temp_dir(const std::string& name)
{
    const char* root = std::getenv("TMPDIR");
    std::string pattern =
        std::string(root != nullptr ? root : "/tmp") + "/marvola-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    chmod(pattern.c_str(), 0755); // readable by an unprivileged child too
    return pattern;
}

void remove_tree(const std::string& path)
{
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

Display* open_display(const std::string& display, double timeout_s)
{
    XSetErrorHandler(ignore_x_error);
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        if (Display* dpy = XOpenDisplay(display.c_str()))
            return dpy;
        if (now_seconds() > deadline)
            throw std::runtime_error("cannot open display " + display);
        sleep_seconds(0.05);
    }
}

Window find_window(Display* dpy, const char* title, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    do {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(dpy, children[i], &name) != 0 && name != nullptr &&
                    std::strcmp(name, title) == 0 &&
                    XGetWindowAttributes(dpy, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
            XFree(children);
        }
        if (found != 0)
            return found;
        sleep_seconds(0.02);
    } while (now_seconds() < deadline);
    return 0;
}

Image grab(Display* dpy, Window window)
{
    Image image;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(dpy, window, &attributes) == 0)
        return image;
    XImage* x = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (x == nullptr)
        return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int xx = 0; xx < image.width; ++xx)
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                         static_cast<size_t>(xx)] =
                static_cast<uint32_t>(XGetPixel(x, xx, y) & 0xFFFFFF);
    XDestroyImage(x);
    return image;
}

Image grab_first_frame(Display* dpy, Window window, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        Image image = grab(dpy, window);
        // The top row is sky: never black once a frame was presented.
        if (!image.pixels.empty() && image.at(image.width / 2, 0) != 0)
            return image;
        if (now_seconds() > deadline)
            return image;
        sleep_seconds(0.02);
    }
}

bool save_ppm(const Image& image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (uint32_t p : image.pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

void focus(Display* dpy, Window window)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 320, 240, &x, &y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    sleep_seconds(0.005);
}

void key(Display* dpy, unsigned long keysym, bool press)
{
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), press ? True : False, 0);
    XSync(dpy, False);
    sleep_seconds(0.003);
}

void tap_key(Display* dpy, unsigned long keysym)
{
    key(dpy, keysym, true);
    key(dpy, keysym, false);
}

void mouse_button(Display* dpy, Window window, unsigned button, bool press)
{
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 320, 240, &x, &y, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, button, press ? True : False, 0);
    XSync(dpy, False);
    sleep_seconds(0.003);
}

void request_close(Display* dpy, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

} // namespace support
