// The Linux desktop: X11, or Wayland when the GLFW the program runs with
// uses it (Debian's Wayland build of GLFW 3.3, or GLFW 3.4 in a Wayland
// session). Which one is found at run time without a GL call on X11: a
// GLFW 3.4 says which platform it runs on, and a GLFW 3.3 built for Wayland
// is the one that has glfwGetWaylandWindow. On X11 the frame is a plain
// buffer swap, as the program has always done.
//
// On Wayland the compositor paces frames: it sends a "frame" event when a
// new picture is wanted, and none at all while the window is hidden
// (minimized, covered, a locked screen). A buffer swap that waits for that
// event would then never return, and with it no input, ping or close
// request would be handled. So the swap does not wait (swap interval 0) and
// the program waits for the event itself, on a queue of its own, at most a
// tenth of a second at a time: a shown window draws at the display's rate,
// a hidden one goes on at ten frames a second, answering. One frame request
// is out at a time: a hidden window's stays unanswered until it is shown
// again, and the frames meanwhile ask for none (each would be one more
// callback the compositor keeps until then).
#include "platform/window_system.h"

#include <GL/glew.h>
// GLEW must come before GLFW's header, which would pull in the system gl.h.
#include <GLFW/glfw3.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <wayland-client.h>

namespace {

// GLFW 3.4's names, which a GLFW 3.3 header lacks.
constexpr int PlatformHint = 0x00050003;     // GLFW_PLATFORM
constexpr int PlatformWayland = 0x00060003;  // GLFW_PLATFORM_WAYLAND
constexpr int PlatformX11 = 0x00060004;      // GLFW_PLATFORM_X11
constexpr int WaylandAppIdHint = 0x00026001; // GLFW_WAYLAND_APP_ID

// The desktop entry's name, which a Wayland desktop matches the window to.
constexpr const char* AppId = "org.marvolasol.MarvolaSol";

// The longest wait for the compositor's frame event.
constexpr std::chrono::milliseconds LongestFrameWait{100};

// A function of the GLFW the program runs with, or null where that GLFW has
// none of that name.
template <typename Function> Function* glfw_function(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name)); // NOLINT
}

bool glfw_3_4_or_later()
{
    int major = 0;
    int minor = 0;
    glfwGetVersion(&major, &minor, nullptr);
    return major > 3 || (major == 3 && minor >= 4);
}

bool runs_on_wayland()
{
    if (auto* platform = glfw_function<int()>("glfwGetPlatform"))
        return platform() == PlatformWayland;
    return glfw_function<wl_surface*(GLFWwindow*)>("glfwGetWaylandWindow") != nullptr;
}

// Set up for Wayland only.
struct Wayland {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;           // the frame events', apart from GLFW's
    wl_surface* surface = nullptr;             // the window's, its requests' events on queue
    wl_callback* frame = nullptr;              // the frame request not answered yet
    int initial_width = 0, initial_height = 0; // the window, in its own units
    double viewport_scale_x = 1, viewport_scale_y = 1;
};
Wayland wayland;

void frame_done(void* /*data*/, wl_callback* callback, uint32_t /*time*/)
{
    wl_callback_destroy(callback);
    wayland.frame = nullptr;
}
const wl_callback_listener frame_listener = {frame_done};

// A frame request with the next commit, unless one is still out.
void request_frame()
{
    if (wayland.frame != nullptr)
        return;
    wayland.frame = wl_surface_frame(wayland.surface);
    wl_callback_add_listener(wayland.frame, &frame_listener, nullptr);
}

// Waits until the frame request is answered on the queue, or the longest
// wait has passed, or the connection has failed. Only the queue's events
// are handled here; those read for GLFW's queue wait for glfwPollEvents.
void wait_for_frame()
{
    const auto deadline = std::chrono::steady_clock::now() + LongestFrameWait;
    for (;;) {
        if (wl_display_dispatch_queue_pending(wayland.display, wayland.queue) < 0 ||
            wayland.frame == nullptr)
            return;
        if (wl_display_prepare_read_queue(wayland.display, wayland.queue) != 0)
            continue; // events arrived meanwhile: dispatch them first
        wl_display_flush(wayland.display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{wl_display_get_fd(wayland.display), POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(wayland.display);
            return;
        }
        if (wl_display_read_events(wayland.display) < 0)
            return;
    }
}

// GL set the viewport to the whole framebuffer when the context was first
// made current, before the surface learned the screen's scale; at a scale
// of 2 the framebuffer then doubles, and the picture would fill a quarter
// of the window. The viewport keeps the window's first size, in the
// framebuffer's pixels at the scale it has now. At a scale of 1 that is
// the viewport GL set, also after a resize.
void follow_the_scale(GLFWwindow* window)
{
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    int window_width = 0;
    int window_height = 0;
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    glfwGetWindowSize(window, &window_width, &window_height);
    if (window_width <= 0 || window_height <= 0 || framebuffer_width <= 0)
        return;
    const double scale_x = static_cast<double>(framebuffer_width) / window_width;
    const double scale_y = static_cast<double>(framebuffer_height) / window_height;
    if (scale_x == wayland.viewport_scale_x && scale_y == wayland.viewport_scale_y)
        return;
    glViewport(0, 0, static_cast<GLsizei>(std::lround(wayland.initial_width * scale_x)),
               static_cast<GLsizei>(std::lround(wayland.initial_height * scale_y)));
    wayland.viewport_scale_x = scale_x;
    wayland.viewport_scale_y = scale_y;
}

// The environment's way to a Wayland compositor: with none, GLFW 3.4
// would still try Wayland first, and libwayland would say on standard
// error that it found none before GLFW goes on to X11.
bool wayland_reachable()
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return std::getenv("WAYLAND_SOCKET") != nullptr || std::getenv("XDG_RUNTIME_DIR") != nullptr ||
           (display != nullptr && display[0] == '/');
}

} // namespace

void choose_window_system()
{
    if (glfw_3_4_or_later() && !wayland_reachable())
        glfwInitHint(PlatformHint, PlatformX11);
}

void hint_the_window()
{
    // GLFW 3.3 has no such hint (and sets no app id on Wayland).
    if (glfw_3_4_or_later())
        glfwWindowHintString(WaylandAppIdHint, AppId);
    // Each frame clears to OpenGL's initial clear colour, black with alpha
    // 0, and draws only the 640 x 480 picture. A Wayland compositor blends
    // a surface that has an alpha channel (GLFW 3.3 gives it one), so the
    // rest of a larger window, tiled or maximized, would show what lies
    // behind it. With no alpha asked for, the surface's format has none.
    if (runs_on_wayland())
        glfwWindowHint(GLFW_ALPHA_BITS, 0);
}

void prepare_presenting(GLFWwindow* window)
{
    if (!runs_on_wayland())
        return;
    auto* const display = glfw_function<wl_display*()>("glfwGetWaylandDisplay");
    auto* const surface = glfw_function<wl_surface*(GLFWwindow*)>("glfwGetWaylandWindow");
    if (display == nullptr || surface == nullptr || display() == nullptr ||
        surface(window) == nullptr)
        return;
    wayland.display = display();
    wayland.queue = wl_display_create_queue(wayland.display);
    wayland.surface = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface(window)));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wayland.surface), wayland.queue);
    glfwGetWindowSize(window, &wayland.initial_width, &wayland.initial_height);
    // The scale the viewport GL set stands for: that of the framebuffer when
    // the context was first made current, which may be another already.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (wayland.initial_width > 0 && wayland.initial_height > 0) {
        wayland.viewport_scale_x = static_cast<double>(viewport[2]) / wayland.initial_width;
        wayland.viewport_scale_y = static_cast<double>(viewport[3]) / wayland.initial_height;
    }
    glfwSwapInterval(0);
}

void present_frame(GLFWwindow* window)
{
    if (wayland.surface == nullptr) {
        glfwSwapBuffers(window);
        return;
    }
    // Asked for before the swap, whose commit carries the request.
    request_frame();
    glfwSwapBuffers(window);
    wait_for_frame();
    // The compositor is gone (it died, or dropped the connection): so is the
    // window, and the program ends as on a close request. GLFW would not:
    // when the wait above read the connection's end together with an event
    // for GLFW's own queue (a ping, say), that event cannot be dispatched
    // on a failed connection, and GLFW's event poll, which first empties
    // its queue, spins for ever.
    if (wl_display_get_error(wayland.display) != 0) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        return;
    }
    follow_the_scale(window);
}
