// The blade animation: its state, the two input handlers that change it and
// the step that advances the angle once per frame.
#include "animation.h"

#include <cmath>

bool anim = false;
int dir = 1;
double rpm = BladeRpm;
float fan_angle = 0.0f;
double elTime = 0.0;

void key_callback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/)
{
    // Two independent tests: the close request comes on the press already.
    if (key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    if (key == GLFW_KEY_SPACE && action == GLFW_RELEASE)
        anim = !anim;
}

void mouse_callback(GLFWwindow* /*window*/, int button, int action, int /*mods*/)
{
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS)
        dir = -dir;
}

void advance_animation(double t)
{
    if (anim) {
        const double step = static_cast<double>(dir) * (t - elTime) * (rpm / 60.0) * 360.0;
        // Reduced modulo a full turn: a float that grew without bound would
        // lose the small per-frame steps of a fast loop, and the blades would
        // slow down and then freeze. The picture repeats every 360 degrees.
        fan_angle = static_cast<float>(std::fmod(static_cast<double>(fan_angle) + step, 360.0));
    }
    elTime = t;
}
