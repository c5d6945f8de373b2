// Escape closes the window on any of its actions, through the real window's
// close flag; no other key does.
#include <gtest/gtest.h>

#include "animation.h"
#include "gl/gl_window.h"

namespace {

// Hands key_callback made-up key events and reads the hidden window's close flag afterwards. The
// window and anim are shared with other tests, so each test sets the state it depends on and
// clears the flag at the end.
TEST(InputWithWindow, EscapeRequestsTheCloseOnEveryAction)
{
    const struct {
        int key, action;
        bool closes;
    } cases[] = {
        {GLFW_KEY_ESCAPE, GLFW_PRESS, true},   {GLFW_KEY_ESCAPE, GLFW_REPEAT, true},
        {GLFW_KEY_ESCAPE, GLFW_RELEASE, true}, {GLFW_KEY_SPACE, GLFW_PRESS, false},
        {GLFW_KEY_SPACE, GLFW_RELEASE, false}, {GLFW_KEY_Q, GLFW_PRESS, false},
    };
    for (const auto& c : cases) {
        // The flag stays set once raised; without this the Space rows would still see Escape's.
        glfwSetWindowShouldClose(test_window, GLFW_FALSE);
        key_callback(test_window, c.key, 0, c.action, GLFW_MOD_SHIFT);
        EXPECT_EQ(glfwWindowShouldClose(test_window) != 0, c.closes)
            << "key " << c.key << ", action " << c.action;
    }
    glfwSetWindowShouldClose(test_window, GLFW_FALSE);
}

TEST(InputWithWindow, EscapeWhileSpaceIsHeldStillCloses)
{
    anim = false;
    glfwSetWindowShouldClose(test_window, GLFW_FALSE);
    key_callback(test_window, GLFW_KEY_SPACE, 65, GLFW_PRESS, 0);
    key_callback(test_window, GLFW_KEY_ESCAPE, 9, GLFW_PRESS, 0);
    EXPECT_NE(glfwWindowShouldClose(test_window), 0);
    // The Space press alone has not started the animation either.
    EXPECT_FALSE(anim);
    glfwSetWindowShouldClose(test_window, GLFW_FALSE);
}

} // namespace
