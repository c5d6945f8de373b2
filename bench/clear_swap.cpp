// Baseline "clear+swap": the same window and context request as MarvolaSol,
// and per frame only clear, poll and swap — what any GLFW program pays to
// present a frame on this renderer.
#include "bench/baseline.h"

namespace {

bool frame(GLFWwindow* window)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glfwPollEvents();
    glfwSwapBuffers(window);
    return true; // measured drawing every frame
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
    run_frames(window, frame);
}
