// MarvolaSol: an animated windmill in a 640 x 480 window. Space (on release)
// starts and stops the blades, a left click reverses them, Escape closes.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <cstdlib>
#include <emscripten/emscripten.h>
#endif

#include "animation.h"
#include "common/utils.h"
#include "geometry.h"
#include "scene.h"

// Relative to the working directory: the program runs from a directory beside
// the shader pair (the build directory).
const char* trans_vertex_shader = "../trans.vert";
const char* trans_frag_shader = "../trans.frag";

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
    glfwSwapBuffers(window);
}

#ifdef __EMSCRIPTEN__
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
    run_frame(glfw_window);
}
#endif

} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    open_missing_standard_streams();
    // Line-buffered whatever standard output is: a pipe or a log file gets
    // each start-up line as it is printed, not when (or if) the process ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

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

    // No swap interval and no cap: the blades move by measured time.
#ifdef __EMSCRIPTEN__
    emscripten_set_main_loop_arg(browser_frame, window, 0, 1); // never returns
#else
    while (glfwWindowShouldClose(window) == 0)
        run_frame(window);
#endif

    glfwTerminate();
    return 0;
}
