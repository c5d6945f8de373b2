// MarvolaSol: an animated windmill in a 640 x 480 window. Space (on release)
// starts and stops the blades, a left click reverses them, Escape closes.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <cmath>
#include <cstdlib>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>
#endif

#include "animation.h"
#include "common/utils.h"
#include "geometry.h"
#include "platform/window_system.h"
#include "scene.h"

namespace {

// Relative to the working directory: the program runs from a directory beside
// the shader pair (the build directory).
const char* trans_vertex_shader = "../trans.vert";
const char* trans_frag_shader = "../trans.frag";

// A launcher may start the program with standard input, output or error
// closed. The next file opened would then take that descriptor, and the X
// connection would receive whatever is printed: each closed one is opened on
// /dev/null first. Descriptors are taken lowest first, so each open lands on
// the one just found closed.
void open_missing_standard_streams()
{
#ifndef _WIN32 // there the window system's connection is no descriptor
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
#endif
}

// Standard output goes out a line at a time whatever it is: a pipe or a log
// file gets each start-up line as it is printed, not when (or if) the
// process ends. Microsoft's C runtime has no line buffering (it takes
// _IOLBF for an invalid parameter, which may end the program): there it is
// unbuffered, which still writes each printf whole.
void flush_output_by_line()
{
#ifdef _WIN32
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
}

void display()
{
    // The clear colour is never set: GL's initial black. Sky and grass cover
    // the whole viewport anyway.
    glClear(GL_COLOR_BUFFER_BIT);
    render_scene();
    glFlush();
}

void build_program()
{
    ShaderEntry shaders[] = {
        {GL_VERTEX_SHADER, trans_vertex_shader, 0},
        {GL_FRAGMENT_SHADER, trans_frag_shader, 0},
        {GL_NONE, nullptr, 0},
    };
    // A failed build has been reported; the window stays up regardless.
    trans_program = LoadShaders(shaders);
    trans_vPos = glGetAttribLocation(trans_program, "vPosition");
    trans_vCol = glGetAttribLocation(trans_program, "vColor");
    trans_model_mat_loc = glGetUniformLocation(trans_program, "model_matrix");
}

// One turn of the frame loop. The handlers run inside the poll, and what
// they change reaches the blades in the step right after it; the frame drawn
// next shows it.
void run_frame(GLFWwindow* window)
{
    display();
    glfwPollEvents();
    advance_animation(glfwGetTime());
    present_frame(window); // glfwSwapBuffers, paced by the compositor on Wayland
}

#ifdef __EMSCRIPTEN__
// The canvas' drawing buffer, in device pixels. The page sizes the canvas in
// CSS pixels (640 x 480, or less on a narrow screen); the buffer follows that
// size times the device pixel ratio, so a dense screen gets a sharp picture,
// and the viewport covers it. At a ratio of 1 on a wide page it is the
// desktop's 640 x 480. Checked every frame: zoom or another screen changes
// the ratio, a turned phone the CSS size. Checked against the canvas itself,
// not a size kept here: on a change of ratio, the GLFW of newer Emscriptens
// (Debian 13's 3.1.69; not 3.1.6) sets the buffer back to the CSS size.
void fit_buffer_to_display()
{
    double css_width = 0;
    double css_height = 0;
    if (emscripten_get_element_css_size("#canvas", &css_width, &css_height) !=
        EMSCRIPTEN_RESULT_SUCCESS)
        return;
    const double ratio = emscripten_get_device_pixel_ratio();
    const int width = static_cast<int>(std::lround(css_width * ratio));
    const int height = static_cast<int>(std::lround(css_height * ratio));
    int buffer_width = 0;
    int buffer_height = 0;
    emscripten_get_canvas_element_size("#canvas", &buffer_width, &buffer_height);
    if (width <= 0 || height <= 0 || (width == buffer_width && height == buffer_height))
        return;
    emscripten_set_canvas_element_size("#canvas", width, height);
    glViewport(0, 0, width, height);
}

// The browser may drop the WebGL context (memory pressure, a GPU reset).
// Claiming the loss lets it restore the context later; the meshes and the
// shader program belonged to the lost one and are built again, while the
// blades' state, which is no GL object, goes on as it was.
EM_BOOL claim_lost_context(int /*event*/, const void* /*reserved*/, void* /*data*/)
{
    return EM_TRUE;
}

EM_BOOL rebuild_on_restore(int /*event*/, const void* /*reserved*/, void* /*data*/)
{
    build_geometry();
    build_program();
    // A new context's viewport is its buffer's size, which is the canvas'.
    fit_buffer_to_display();
    return EM_TRUE;
}

// The browser calls this once a frame: a while loop would never hand control
// back to the page. A close request ends the run as the desktop loop does,
// but without glfwTerminate: Emscripten's shrinks the canvas to one pixel,
// and the last frame is to stay on the page.
void browser_frame(void* window)
{
    auto* const glfw_window = static_cast<GLFWwindow*>(window);
    if (glfwWindowShouldClose(glfw_window) != 0) {
        emscripten_cancel_main_loop();
        std::exit(0);
    }
    fit_buffer_to_display();
    run_frame(glfw_window);
}
#endif

} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    open_missing_standard_streams();
    flush_output_by_line();

    GLFWwindow* window = CreateWindow("Marvola 2022");
    if (window == nullptr) {
        std::fprintf(stderr, "ERROR: could not open window with GLFW3\n");
        glfwTerminate();
        return 1;
    }
    std::printf("OpenGL window successfully created\n");

    glfwSetKeyCallback(window, key_callback);
    glfwSetMouseButtonCallback(window, mouse_callback);
    elTime = glfwGetTime(); // before the build, which the first step may span
    build_geometry();
    build_program();
    prepare_presenting(window);

    // No swap interval and no cap (but on Wayland, where the compositor
    // paces the frames): the blades move by measured time.
#ifdef __EMSCRIPTEN__
    emscripten_set_webglcontextlost_callback("#canvas", nullptr, EM_FALSE, claim_lost_context);
    emscripten_set_webglcontextrestored_callback("#canvas", nullptr, EM_FALSE, rebuild_on_restore);
    emscripten_set_main_loop_arg(browser_frame, window, 0, 1); // never returns
#else
    while (glfwWindowShouldClose(window) == 0)
        run_frame(window);
#endif

    glfwTerminate();
    return 0;
}
