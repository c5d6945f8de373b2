// Shared by the two baseline programs.
#pragma once

#include "common/utils.h"

// Escape closes a baseline's window, as it does MarvolaSol's.
inline void close_on_escape(GLFWwindow* window, int key, int /*scancode*/, int /*action*/,
                            int /*mods*/)
{
    if (key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}
