// Shared by the two baseline programs: their Escape handler, their shader
// dialect, and the program's frame loop, on the desktop and in a page.
#pragma once

#include <cstdlib>

#include "common/utils.h"
#include "platform/target.h"

#ifdef __EMSCRIPTEN__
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

// Runs frame until the window is asked to close, through the program's own
// frame loop, then ends the program with status 0 (in the browser the loop
// ends it itself).
[[noreturn]] inline void run_frames(GLFWwindow* window, FrameFunction frame)
{
    run_frame_loop(window, frame, nullptr, nullptr);
    glfwTerminate();
    std::exit(0);
}
