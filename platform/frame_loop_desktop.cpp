// The program's run on the desktop: its steps one after the other, and the
// frame loop a plain while loop, as fast as the window system lets it run
// (no swap interval and no cap; on Wayland the compositor paces it, see
// window_system_linux.cpp).
#include "platform/target.h"

#include <GLFW/glfw3.h>

void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction /*rebuild*/)
{
    while (glfwWindowShouldClose(window) == 0)
        frame(window);
}

bool run_in_steps(const RunStep* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!steps[i]())
            return false;
    return true;
}
