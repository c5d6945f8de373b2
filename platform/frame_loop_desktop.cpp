// The frame loop on the desktop: a plain while loop, as fast as the window
// system lets it run (no swap interval and no cap; on Wayland the
// compositor paces it, see window_system_linux.cpp).
#include "platform/target.h"

#include <GLFW/glfw3.h>

void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction /*rebuild*/)
{
    while (glfwWindowShouldClose(window) == 0)
        frame(window);
}
