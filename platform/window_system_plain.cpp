// Windows and the browser: GLFW's defaults, and a plain buffer swap.
#include "platform/window_system.h"

#include <GLFW/glfw3.h>

void choose_window_system()
{
}

void hint_the_window()
{
}

void prepare_presenting(GLFWwindow* /*window*/)
{
}

void present_frame(GLFWwindow* window)
{
    glfwSwapBuffers(window);
}
