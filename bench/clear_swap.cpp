// Baseline "clear+swap": the same window and context request as MarvolaSol,
// and per frame only clear, poll and swap — what any GLFW program pays to
// present a frame on this renderer.
#include "common/utils.h"

namespace {

void close_on_escape(GLFWwindow* window, int key, int /*scancode*/, int /*action*/, int /*mods*/)
{
    if (key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}

} // namespace

int main()
{
    GLFWwindow* window = CreateWindow("clear+swap");
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwSetKeyCallback(window, close_on_escape);
    while (glfwWindowShouldClose(window) == 0) {
        glClear(GL_COLOR_BUFFER_BIT);
        glfwPollEvents();
        glfwSwapBuffers(window);
    }
    glfwTerminate();
    return 0;
}
