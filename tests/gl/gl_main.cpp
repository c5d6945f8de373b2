// Runs the GL tests on a private Xvfb, in a hidden window whose context was
// made by the program's own CreateWindow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/utils.h"
#include "gl/gl_window.h"
#include "support/xvfb.h"

GLFWwindow* test_window = nullptr;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();

    const support::ScopedXServer x;
    support::use_x_server_here(x.server.display);
    if (glfwInit() == GLFW_FALSE)
        return 2;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE); // kept by the first, exact request
    test_window = CreateWindow("gl tests");
    if (test_window == nullptr)
        return 2;
    const int result = RUN_ALL_TESTS();
    glfwTerminate();
    return result;
}
