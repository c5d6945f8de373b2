// What differs between the window systems the program runs on, at the three
// points where it matters: before GLFW starts, as each window is asked for,
// and when a frame is presented. The build chooses one file that provides
// it: window_system_linux.cpp for the Linux desktop (X11, or Wayland when
// GLFW runs there), window_system_plain.cpp everywhere else.
#pragma once

struct GLFWwindow;

// Before glfwInit: the window system GLFW is to use, where the program must
// choose it.
void choose_window_system();

// Before each glfwCreateWindow, what the window system is to know of the
// window: the name the desktop knows it by, where it takes one from the
// program, and that the window is opaque, where it would otherwise blend
// the window's alpha with what lies behind.
void hint_the_window();

// Once, with the window's context current, before the first frame.
void prepare_presenting(GLFWwindow* window);

// At the end of each turn of the frame loop: the frame drawn goes to the
// screen (glfwSwapBuffers), and the next one is ready to be drawn.
void present_frame(GLFWwindow* window);
