// Shared by the two baseline programs: their Escape handler, their shader
// dialect and their frame loop, on the desktop and in a page.
#pragma once

#include <cstdlib>

#include "common/utils.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
// WebGL 2's GLSL ES 3.00, with the precision ES asks for.
#define BASELINE_GLSL_VERSION "#version 300 es\nprecision highp float;\n"
#else
#define BASELINE_GLSL_VERSION "#version 410 core\n"
#endif

// Escape closes a baseline's window, as it does MarvolaSol's.
inline void close_on_escape(GLFWwindow* window, int key, int /*scancode*/, int /*action*/,
                            int /*mods*/)
{
    if (key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}

using BaselineFrame = void (*)(GLFWwindow* window);

// Runs frame until the window is asked to close, then ends the program with
// status 0: in a while loop on the desktop, once per frame in the browser.
[[noreturn]] inline void run_frames(GLFWwindow* window, BaselineFrame frame)
{
#ifdef __EMSCRIPTEN__
    static GLFWwindow* running = window;
    static BaselineFrame each = frame;
    emscripten_set_main_loop(
        [] {
            if (glfwWindowShouldClose(running) != 0) {
                emscripten_cancel_main_loop();
                glfwTerminate();
                std::exit(0);
            }
            each(running);
        },
        0, 1);
#else
    while (glfwWindowShouldClose(window) == 0)
        frame(window);
#endif
    glfwTerminate();
    std::exit(0);
}
