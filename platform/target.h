// What the program needs from the target it is built for, apart from the
// window system (window_system.h): its process set up, a file opened for
// reading, the libraries GLFW loads kept, and the frame loop. The build
// chooses one file per concern for each target:
//   process_posix.cpp      the Linux desktop and the browser (Emscripten is POSIX)
//   process_windows.cpp    Windows
//   frame_loop_desktop.cpp the Linux desktop and Windows
//   frame_loop_browser.cpp the browser
#pragma once

struct GLFWwindow;

// First thing in main: the standard streams as the program needs them.
void prepare_process();

// Opens a file to read; on failure returns -1 and points *why at the cause.
int open_for_reading(const char* path, const char** why);

// Right after glfwInit: the libraries GLFW loaded stay loaded until the
// process ends, where freeing them is not safe.
void keep_glfw_libraries_loaded();

using FrameFunction = void (*)(GLFWwindow* window);
using RebuildFunction = void (*)();

// Runs frame until the window is asked to close. On the desktop it then
// returns, and the caller ends GLFW. In the browser it never returns: the
// browser calls frame once a frame, and a close request ends the process
// with status 0, GLFW left as it is (Emscripten's glfwTerminate shrinks the
// canvas to one pixel; the last frame is to stay on the page). Where the
// GPU objects can be lost with the context (the browser's WebGL), rebuild
// is called once a new context is there; null when there is nothing to
// rebuild.
void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction rebuild);
