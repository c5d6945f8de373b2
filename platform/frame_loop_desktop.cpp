// The program's run on the desktop: its steps one after the other, and the
// frame loop a plain while loop, as fast as the window system lets it run
// while the window is shown (no swap interval and no cap; on Wayland the
// compositor paces it, see window_system_linux.cpp), asleep while minimized.
#include "platform/target.h"

#include <GLFW/glfw3.h>

namespace {

// Whether the window is minimized, as GLFW's iconify events last said:
// asking GLFW each frame would cost X11 a round trip to the server a frame.
bool minimized = false;

void note_minimized(GLFWwindow* /*window*/, int iconified)
{
    minimized = iconified != 0;
}

} // namespace

// While the window is minimized nobody sees a frame, and on X11 and Windows
// nothing would pace them: the loop sleeps in the window system's events
// instead, until one restores or closes the window. The blades' step is
// taken from the clock, so they go on from where the time passed meanwhile
// has put them (the first frame after the wait, like every frame, shows the
// step of the turn before it: the one taken before the wait). GLFW on
// Wayland never reports a window minimized; the compositor paces it there.
void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction /*rebuild*/,
                    ResumeFunction /*resume*/)
{
    start_up_printed();
    minimized = glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
    glfwSetWindowIconifyCallback(window, note_minimized);
    while (glfwWindowShouldClose(window) == 0) {
        if (minimized) {
            glfwWaitEvents();
            continue;
        }
        // Shown, every turn draws a frame, the picture still or not.
        frame(window);
    }
}

bool run_in_steps(const RunStep* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!steps[i]())
            return false;
    return true;
}
