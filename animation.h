// The blade animation: its state, the two input handlers that change it and
// the step that advances the angle once per frame.
#pragma once

// Only the window and key types are needed here, not the GL header.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// The blades' speed while they turn, in revolutions a minute. The build
// reads it from here for the words that state it (the manual page, the
// Windows README), and so does the capture script for its loop.
constexpr double BladeRpm = 10.0;

extern bool anim;       // the blades turn
extern int dir;         // +1: the angle grows (counter-clockwise), -1: it shrinks
extern double rpm;      // blade speed, revolutions per minute: BladeRpm
extern float fan_angle; // degrees, kept within (-360, 360)
extern double elTime;   // clock time (s) of the latest step, or of start-up

// Escape closes the window on any action; space toggles the blades on release.
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);

// A left-button press reverses the blades, turning or not.
void mouse_callback(GLFWwindow* window, int button, int action, int mods);

// Advances fan_angle by the time since the previous step while the blades
// turn, and restarts the interval at t in every case.
void advance_animation(double t);
